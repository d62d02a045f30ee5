// The number of payloads the module works on at once. Above one it also
// makes extraction decode on worker threads; a program that never sets it
// (the Windows launcher) links none of that.
#include "archive/archive_internal.h"

namespace quillmar {
namespace archive_internal {

int32_t archiveJobs = 1;

void ExtractOnWorkers(File& archive, EntryWalk& walk);

}  // namespace archive_internal

void SetArchiveJobs(int32_t jobs) {
  archive_internal::archiveJobs = jobs > 1 ? jobs : 1;
  archive_internal::extractOnWorkers = jobs > 1 ? &archive_internal::ExtractOnWorkers : nullptr;
}

}  // namespace quillmar
