// The words for each reason an entry failed. In a file of its own: the
// texts are for the tool's messages, and a program that never shows them
// (the Windows launcher) links none of their bytes.
#include "archive/archive.h"

namespace quillmar {

const char* EntryFailureText(EntryFailure reason) {
  switch (reason) {
    case EntryFailure::kNone:
      return "no failure";
    case EntryFailure::kCannotCreateFile:
      return "the file could not be created";
    case EntryFailure::kWriteFailed:
      return "the file could not be written";
    case EntryFailure::kDamagedPayload:
      return "the payload is damaged (it does not unpack or fails its checksum)";
    case EntryFailure::kMissingPayload:
      return "the entry has no payload (its source was unreadable when the archive was written)";
    case EntryFailure::kPayloadOutOfBounds:
      return "the entry's sizes contradict the archive";
    case EntryFailure::kOutOfMemory:
      return "not enough memory";
    case EntryFailure::kUnreadableArchive:
      return "the archive file could not be read";
    case EntryFailure::kUnsafeName:
      return "the name could leave the target folder";
    case EntryFailure::kLinkOnPath:
      return "a symbolic link lies on the entry's way";
    case EntryFailure::kUnrepresentableName:
      return "the name cannot be represented on this system";
    case EntryFailure::kUnreadableSource:
      return "the source file could not be read";
    case EntryFailure::kBadKind:
      return "the record is neither a file nor a folder";
  }
  return "unknown failure";
}

}  // namespace quillmar
