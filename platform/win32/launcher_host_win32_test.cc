// The Win32 launcher services that can run without a display: the working
// folder base, the owner check, the private working folder's rights, the
// readability test (a locked program counts as absent) and the
// single-instance guard. Runs under Wine in the Windows
// build; the windows and message boxes are proven by the Wine end-to-end test.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/launcher_host_win32.h"

namespace quillmar {
namespace {

std::string TempFolder() {
  char buffer[MAX_PATH];
  GetTempPathA(sizeof buffer, buffer);
  return buffer;
}

TEST(Win32LauncherHost, FoldersEndWithABackslash) {
  Win32LauncherHost host;
  char base[HOST_FOLDER_BUFFER];
  ASSERT_TRUE(host.GetWorkingFolderBase(base));
  EXPECT_EQ(base[std::strlen(base) - 1], '\\');
  char temp[HOST_TEMP_BUFFER];
  ASSERT_TRUE(host.GetTempFolder(temp));
  EXPECT_EQ(temp[std::strlen(temp) - 1], '\\');
  char own[HOST_FOLDER_BUFFER];
  ASSERT_TRUE(host.GetOwnModulePath(own));
  EXPECT_NE(std::strstr(own, ".exe"), nullptr);
  // A buffer that cannot hold the answer gives false and an empty string.
  char tiny[3];
  EXPECT_FALSE(host.GetWorkingFolderBase(tiny));
  EXPECT_STREQ(tiny, "");
}

TEST(Win32LauncherHost, FolderOwner) {
  Win32LauncherHost host;
  const std::string folder = TempFolder() + "quillmar-owner-test\\";
  const std::string file = TempFolder() + "quillmar-owner-test.txt";
  RemoveDirectoryA(folder.c_str());
  EXPECT_EQ(host.CheckFolderOwner(folder.c_str()), FolderTrust::ABSENT);
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_EQ(host.CheckFolderOwner(folder.c_str()), FolderTrust::TRUSTED);
  RemoveDirectoryA(folder.c_str());
  HANDLE created = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  EXPECT_EQ(host.CheckFolderOwner((file + "\\").c_str()), FolderTrust::UNTRUSTED)
      << "a file in the working folder's place is never used";
  DeleteFileA(file.c_str());
}

// The entries of a descriptor's DACL, as (SID bytes, mask, flags).
struct AccessEntry {
  std::vector<unsigned char> sid;
  DWORD mask;
  BYTE flags;
  bool operator==(const AccessEntry&) const = default;
};

std::vector<unsigned char> SidBytes(PSID sid) {
  const auto* bytes = static_cast<unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

std::vector<unsigned char> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

std::vector<unsigned char> CurrentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(8) unsigned char buffer[256];
  DWORD size = 0;
  std::vector<unsigned char> sid;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    sid = SidBytes(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

// Regression: the working folder was made by the extraction, under the
// Windows folder's Temp, and took on its rights: every user could put files
// or junctions into it. (Wine keeps no descriptors on disk, so the
// descriptor the folder is created with is what can be checked here.)
TEST(Win32LauncherHost, PrivateFolderDescriptorGrantsOnlyUserAdministratorsAndSystem) {
  PrivateFolderSecurity security;
  ASSERT_TRUE(security.Build());
  const SECURITY_ATTRIBUTES* attributes = security.attributes();
  EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(attributes->bInheritHandle);
  PSECURITY_DESCRIPTOR descriptor = attributes->lpSecurityDescriptor;
  ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the shared folder";
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr) << "a null DACL would grant everyone everything";
  EXPECT_FALSE(defaulted);
  ASSERT_TRUE(IsValidAcl(dacl));

  std::vector<AccessEntry> entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    entries.push_back({SidBytes(&allowed->SidStart), allowed->Mask, allowed->Header.AceFlags});
  }
  const BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const std::vector<AccessEntry> expected = {
      {CurrentUser(), FILE_ALL_ACCESS, inherited},
      {WellKnownSid(WinBuiltinAdministratorsSid), FILE_ALL_ACCESS, inherited},
      {WellKnownSid(WinLocalSystemSid), FILE_ALL_ACCESS, inherited},
  };
  EXPECT_EQ(entries, expected);
}

TEST(Win32LauncherHost, WorkingFolderIsMadeWithEveryLevel) {
  Win32LauncherHost host;
  const std::string outer = TempFolder() + "quillmar-private-test";
  const std::string folder = outer + "\\inner\\";
  RemoveDirectoryA((outer + "\\inner").c_str());
  RemoveDirectoryA(outer.c_str());
  ASSERT_TRUE(host.CreateWorkingFolder(folder.c_str()));
  EXPECT_EQ(GetFileAttributesA((outer + "\\inner").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(host.CheckFolderOwner(folder.c_str()), FolderTrust::TRUSTED);
  EXPECT_TRUE(host.CreateWorkingFolder(folder.c_str())) << "an existing folder is no failure";
  RemoveDirectoryA((outer + "\\inner").c_str());
  RemoveDirectoryA(outer.c_str());

  // A file where a folder level should be is a failure.
  const std::string blocker = TempFolder() + "quillmar-private-blocker";
  HANDLE created = CreateFileA(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  EXPECT_FALSE(host.CreateWorkingFolder((blocker + "\\x\\").c_str()));
  DeleteFileA(blocker.c_str());
}

TEST(Win32LauncherHost, LockedProgramCountsAsAbsent) {
  Win32LauncherHost host;
  const std::string file = TempFolder() + "quillmar-locked-test.exe";
  HANDLE locked = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(host.CanOpenForReading(file.c_str())) << "opened without read sharing";
  CloseHandle(locked);
  EXPECT_TRUE(host.CanOpenForReading(file.c_str()));
  DeleteFileA(file.c_str());
  EXPECT_FALSE(host.CanOpenForReading(file.c_str()));
}

TEST(Win32LauncherHost, SecondInstanceIsRefused) {
  Win32LauncherHost host;
  char name[64];
  wsprintfA(name, "QuillmarHostTest%lu", GetCurrentProcessId());
  EXPECT_TRUE(host.EnsureSingleInstance(name));
  EXPECT_FALSE(host.EnsureSingleInstance(name)) << "the first one is still held";
}

TEST(Win32LauncherHost, CountryCodeIsACode) {
  Win32LauncherHost host;
  char code[HOST_COUNTRY_BUFFER];
  std::memset(code, ' ', sizeof code);
  code[sizeof code - 1] = '\0';
  host.GetUserCountryCode(code);
  EXPECT_GT(std::strlen(code), 0u);
  EXPECT_LT(std::strlen(code), 4u);
}

}  // namespace
}  // namespace quillmar
