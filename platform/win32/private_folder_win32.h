// The rights of the folders only this user may reach (working folders and
// the archive module's scratch folders), and the current user's SID they
// are built from.
#pragma once

#include <windows.h>

namespace quillmar {

// The current user's SID, in a caller buffer.
bool CurrentUserSid(void* buffer, DWORD size, PSID* sid);

// A DACL that grants full control to the current user, the Administrators
// group and SYSTEM, passed on to every file and folder made inside, and
// protected, so none of the parent's entries (a shared Temp folder's let
// every user create files) are inherited. Lives on the stack for one
// creation.
class PrivateFolderSecurity {
 public:
  // False when a SID or the descriptor cannot be made.
  bool Build();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  static constexpr DWORD ACE_SIZE =
      sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE;
  alignas(8) unsigned char userBuffer_[256];
  alignas(8) unsigned char administrators_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char system_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char acl_[sizeof(ACL) + 3 * ACE_SIZE];
  SECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
};

}  // namespace quillmar
