// The number of payloads an archive works on at once. Any count set here
// makes extraction go through the read-ahead (payload_reader.cc), which
// reads small payloads in runs and, above one job, decodes on worker
// threads; a program that never sets a count (the Windows launcher) links
// none of that.
#include "archive/archive_internal.h"

namespace quillmar {

ArchiveJobs::ArchiveJobs(int32_t count)
    : count_(count > 1 ? count : 1), readAhead_(&archive_internal::StartExtractionReadAhead) {}

}  // namespace quillmar
