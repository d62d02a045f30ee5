// The private folders' rights on Windows.
#include "platform/win32/private_folder_win32.h"

namespace quillmar {

bool CurrentUserSid(void* buffer, DWORD size, PSID* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD needed = 0;
  const bool got = GetTokenInformation(token, TokenUser, buffer, size, &needed) != 0;
  CloseHandle(token);
  if (got) *sid = static_cast<TOKEN_USER*>(buffer)->User.Sid;
  return got;
}

bool PrivateFolderSecurity::Build() {
  PSID user = nullptr;
  DWORD administratorsSize = sizeof administrators_;
  DWORD systemSize = sizeof system_;
  ACL* acl = reinterpret_cast<ACL*>(acl_);
  if (!CurrentUserSid(userBuffer_, sizeof userBuffer_, &user) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_,
                          &administratorsSize) ||
      !CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &systemSize) ||
      !InitializeAcl(acl, sizeof acl_, ACL_REVISION)) {
    return false;
  }
  const PSID trustees[] = {user, administrators_, system_};
  for (PSID trustee : trustees) {
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               FILE_ALL_ACCESS, trustee)) {
      return false;
    }
  }
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return true;
}

}  // namespace quillmar
