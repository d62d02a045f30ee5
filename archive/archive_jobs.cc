// The number of payloads an archive works on at once. Any count set here
// makes extraction go through the read-ahead (payload_reader.cc), which
// reads small payloads in runs and, above one job, decodes on worker
// threads, and has a digest check read beside the caller's work
// (digest_beside.cc: its thread only digests through a handle of its own,
// which every file system allows); a program that never sets a count (the
// 32-bit Windows launcher) links none of that. Where the file system takes
// calls from any thread, an extraction has the workers write its files too
// (files_on_workers.cc); the Windows file system takes them from one, so a
// program built for Windows links none of that.
#include "archive/archive_internal.h"

namespace quillmar {

namespace archive_internal {
bool DigestBesideWork(FileSystem& files, FileHandle file, uint32_t position, uint32_t length,
                      uint8_t* digest, void (*work)(void* context), void* context);
}  // namespace archive_internal

#ifdef _WIN32
ArchiveJobs::ArchiveJobs(int32_t count)
    : count_(count > 1 ? count : 1),
      readAhead_(&archive_internal::StartExtractionReadAhead),
      digestBeside_(&archive_internal::DigestBesideWork) {}
#else
ArchiveJobs::ArchiveJobs(int32_t count)
    : count_(count > 1 ? count : 1),
      readAhead_(&archive_internal::StartExtractionReadAhead),
      filesOnWorkers_(&archive_internal::ExtractFilesOnWorkers),
      digestBeside_(&archive_internal::DigestBesideWork) {}
#endif

}  // namespace quillmar
