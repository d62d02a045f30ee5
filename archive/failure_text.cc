// The words for each reason an entry failed. In a file of its own: the
// texts are for the tool's messages, and a program that never shows them
// (the Windows launcher) links none of their bytes.
#include "archive/archive.h"

namespace quillmar {

const char* EntryFailureText(EntryFailure reason) {
  switch (reason) {
    case EntryFailure::NONE:
      return "no failure";
    case EntryFailure::CANNOT_CREATE_FILE:
      return "the file could not be created";
    case EntryFailure::WRITE_FAILED:
      return "the file could not be written";
    case EntryFailure::DAMAGED_PAYLOAD:
      return "the payload is damaged (it does not unpack or fails its checksum)";
    case EntryFailure::MISSING_PAYLOAD:
      return "the entry has no payload (its source was unreadable when the archive was written)";
    case EntryFailure::PAYLOAD_OUT_OF_BOUNDS:
      return "the entry's sizes contradict the archive";
    case EntryFailure::OUT_OF_MEMORY:
      return "not enough memory";
    case EntryFailure::UNREADABLE_ARCHIVE:
      return "the archive file could not be read";
    case EntryFailure::UNSAFE_NAME:
      return "the name could leave the target folder";
    case EntryFailure::LINK_ON_PATH:
      return "a symbolic link lies on the entry's way";
    case EntryFailure::UNREPRESENTABLE_NAME:
      return "the name cannot be represented on this system";
    case EntryFailure::UNREADABLE_SOURCE:
      return "the source file could not be read";
    case EntryFailure::BAD_KIND:
      return "the record is neither a file nor a folder";
    case EntryFailure::GIVEN_UP:
      return "given up before the file was complete";
    case EntryFailure::NO_SCRATCH_SPACE:
      return "no room for the scratch files of a large file in the temporary folder (is its disk "
             "full?)";
  }
  return "unknown failure";
}

}  // namespace quillmar
