// The number of payloads an archive works on at once. Above one it also
// makes extraction decode on worker threads; a program that never asks for
// more than one (the Windows launcher) links none of that.
#include "archive/archive_internal.h"

namespace quillmar {
namespace archive_internal {

void ExtractOnWorkers(ArchiveData& archive, File& file, EntryWalk& walk);

}  // namespace archive_internal

ArchiveJobs::ArchiveJobs(int32_t count)
    : count_(count > 1 ? count : 1),
      extractOnWorkers_(count > 1 ? &archive_internal::ExtractOnWorkers : nullptr) {}

}  // namespace quillmar
