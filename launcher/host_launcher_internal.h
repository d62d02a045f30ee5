// The host launcher's state and steps, shared by its files: host_entry.cc
// (start-up, messages, the archive options), host_launcher.cc (the run and
// the removal under the working folder's locks). The tests drive it on fakes.
#pragma once

#include <string>
#include <string_view>

#include "launcher/host_launcher.h"
#include "launcher/launcher.h"
#include "platform/host_launcher_services.h"

namespace quillmar {

// What a host launch works on: the native services in the launcher,
// recording fakes in tests.
struct HostLaunchPlatform {
  LauncherHost& host;
  LauncherStorage& storage;
  HostLauncherServices& services;
  const volatile char* record;  // the settings record, zero-terminated
  // The archive digest record (32 bytes); null: none.
  const volatile char* digest = nullptr;
};

class HostLaunch {
 public:
  HostLaunch(const HostLaunchPlatform& platform, std::string name)
      : host_(platform.host),
        storage_(platform.storage),
        services_(platform.services),
        record_(platform.record),
        digest_(platform.digest),
        name_(std::move(name)) {}

  // Everything after the command line was read; returns the exit status.
  int Run(const HostArguments& arguments);

  // "NAME: text" on standard error (text in UTF-8).
  void Say(const std::string& text) const;
  // One of the launch sequence's messages, in the user's language.
  void SayShared(LauncherMessage message) const;
  // The working folder's path, for messages.
  std::string FolderForMessages() const;

 private:
  int RunOrRemove(const HostArguments& arguments);
  int PrepareWorkingFolder(const PrivateFolder& base, PrivateFolder* folder);
  // Takes the folder's lock within the launcher's limit: 0, or the exit
  // status after the message.
  int Lock(const PrivateFolder& folder, FolderLockMode mode, void (*sayWaiting)(void* context));
  ProgramFileState ProgramState(const PrivateFolder& folder);
  // Fills the working folder |folder| (held alone) from the archive while its
  // digest is checked: 0, or the exit status after the message.
  int ExtractChecked(const PrivateFolder& base, const PrivateFolder& folder);
  // The name of the folder beside the working folder that an extraction
  // fills before the archive's digest has been checked.
  std::string UnpackingFolderName() const;
  int Remove(const PrivateFolder& base);
  int NoProgramEntry();
  int Refuse();

  // Opens the launcher's archive without icons: 0, or the exit status after
  // the message. With |checked| the archive must also match the launcher's
  // digest record: one that was changed after it was written is closed
  // again, and nothing is written or run from it.
  int OpenOwnArchive(bool checked = true);
  // The open archive against the digest record; *text describes the result.
  ArchiveDigest CheckDigest(std::string* text);
  // What a digest check found, in words (errno still the check's).
  static std::string DigestText(ArchiveDigest check);
  // 0 when the open archive matches its digest record (or there is none);
  // else the exit status after the message.
  int CheckOwnDigest();
  // The options that read the archive and run nothing.
  int List();
  int Check();
  int Info();
  int ExtractTo(const std::string& folder);
  void SayEntryFailures() const;

  LauncherHost& host_;
  LauncherStorage& storage_;
  HostLauncherServices& services_;
  const volatile char* record_;
  const volatile char* digest_;
  std::string name_;     // the launcher's file name, for messages
  std::string ownPath_;  // the launcher's own file, which holds the archive
  bool useGerman_ = false;
  LaunchSettings settings_;
  std::string_view folderName_;  // the working folder's name (in settings_)
  std::string workingFolder_;    // its path once the base is known, without a final '/'
  std::string problem_;          // why the program file cannot be used
};

}  // namespace quillmar
