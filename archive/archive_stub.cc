// Attaching an archive to a stub program: the stub's bytes followed by the
// archive, rewritten by the close with every offset moved behind the stub.
#include "archive/archive_internal.h"

namespace quillmar {

using namespace archive_internal;

int32_t Archive::AttachToStub(const char* stubPath, const char* archivePath,
                              const char* outputPath) {
  ArchiveState& state = data_.state;
  FileSystem& files = data_.platform.files;
  if (outputPath && !*outputPath) return 0;
  const int64_t stubSize = files.FileSizeQuery(stubPath);
  if (stubSize <= 0 || uint64_t(stubSize) >= archive_format::FORMAT_SIZE_LIMIT) return 0;
  const int32_t opened = Open(archivePath, 0);
  if (opened == 0) return 0;
  state.stubSize = static_cast<uint32_t>(stubSize);
  state.stubPath.Assign(stubPath);
  data_.attachOutput.Assign(outputPath ? outputPath : stubPath);
  File stub = File::OpenForReading(files, stubPath);
  int32_t result = 0;
  if (state.stubPath.ok() && data_.attachOutput.ok() && state.prefixBytes.Reset(state.stubSize) &&
      stub.ReadExact(state.prefixBytes.data(), state.stubSize)) {
    stub.Close();
    MarkModified(data_);
    result = Close();
    if (opened < 0) result = -1;
  } else {
    (void)state.prefixBytes.Reset(0);
    state.mode = ARCHIVE_MODE_CLOSED;
  }
  state.stubSize = 0;
  state.stubPath.Clear();
  data_.attachOutput.Clear();
  return result;
}

}  // namespace quillmar
