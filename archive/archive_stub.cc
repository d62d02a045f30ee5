// Attaching an archive to a stub program: the stub's bytes followed by the
// archive, rewritten by the close with every offset moved behind the stub.
#include "archive/archive_internal.h"

namespace quillmar {

using namespace archive_internal;

namespace archive_internal {

Text attachOutput;

// AppendArchiveToStub with the close's result: 1 written, 0 nothing written
// (a missing stub, no archive, a failed write), -1 a wrong key.
int32_t AttachToStub(const char* stubPath, const char* archivePath, const char* outputPath) {
  FileSystem& files = ArchivePlatform().files;
  const int64_t stubSize = files.FileSizeQuery(stubPath);
  if (stubSize <= 0 || uint64_t(stubSize) >= archive_format::FORMAT_SIZE_LIMIT) return 0;
  const int32_t opened = OpenArchive(archivePath, 0, nullptr);
  if (opened == 0) return 0;
  archiveState.stubSize = static_cast<uint32_t>(stubSize);
  archiveState.stubPath.Assign(stubPath);
  attachOutput.Assign(outputPath ? outputPath : stubPath);
  File stub = File::OpenForReading(files, stubPath);
  int32_t result = 0;
  if (archiveState.stubPath.ok() && attachOutput.ok() && archiveState.prefixBytes.Reset(archiveState.stubSize) &&
      stub.ReadExact(archiveState.prefixBytes.data(), archiveState.stubSize)) {
    stub.Close();
    MarkModified();
    result = CloseArchive(nullptr);
    if (opened < 0) result = -1;
  } else {
    (void)archiveState.prefixBytes.Reset(0);
    archiveState.mode = ARCHIVE_MODE_CLOSED;
  }
  archiveState.stubSize = 0;
  archiveState.stubPath.Clear();
  attachOutput.Clear();
  return result;
}

}  // namespace archive_internal

int32_t AppendArchiveToStub(const char* stubPath, const char* archivePath) {
  AttachToStub(stubPath, archivePath, nullptr);
  return 0;
}

}  // namespace quillmar
