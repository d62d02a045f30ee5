// The Win32 launcher services that can run without a display: the working
// folder base, the owner check, the readability test (a locked program counts
// as absent) and the single-instance guard. Runs under Wine in the Windows
// build; the windows and message boxes are proven by the Wine end-to-end test.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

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
