// A digest check's reading on a thread of its own, beside the caller's work
// (an extraction, which keeps its own workers): the thread reads through the
// one handle it is given and digests into its own buffer, and touches
// nothing else, so the caller's thread may go on using the archive.
#include "archive/archive_internal.h"
#include "platform/threads.h"

namespace quillmar::archive_internal {
namespace {

struct DigestReading {
  FileSystem& files;
  FileHandle file;
  uint32_t position;
  uint32_t length;
  uint8_t* digest;
  bool read = false;
  int error = 0;  // the cause of a failed reading, from the thread that read
};

void ReadAndDigest(void* context) {
  auto* reading = static_cast<DigestReading*>(context);
  reading->read = reading->files.DigestFileRange(reading->file, reading->position, reading->length,
                                                 reading->digest);
  if (!reading->read) reading->error = LastCallError();
}

}  // namespace

bool DigestBesideWork(FileSystem& files, FileHandle file, uint32_t position, uint32_t length,
                      uint8_t* digest, void (*work)(void* context), void* context) {
  DigestReading reading{files, file, position, length, digest};
  ThreadGroup reader;
  // A system that will not start another thread gets the reading first and
  // the work after it.
  if (reader.Start(1, ReadAndDigest, &reading) == 0) ReadAndDigest(&reading);
  if (work) work(context);
  reader.Join();
  // The cause of a failed reading is the caller's to show, not the work's.
  if (!reading.read) SetLastCallError(reading.error);
  return reading.read;
}

}  // namespace quillmar::archive_internal
