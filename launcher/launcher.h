// The launcher: the whole life of a packed program's launcher process, from
// start-up through the guards and switches, the settings record, extraction
// (optionally behind the please-wait window), the run and the clean-up.
//
// Everything here reaches the system through LauncherHost (platform/) and the
// archive module through LauncherStorage, so the same sequence runs on Windows,
// on POSIX and against recording fakes in tests. This code links into the
// small Windows launcher: no std::string, no containers, no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/settings_format.h"
#include "platform/launcher_host.h"

namespace quillmar {

// ---- Constants ------------------------------------------------------------

inline constexpr const char* MESSAGE_TITLE = " QuillmarPacker";
inline constexpr const char* INSTANCE_SEMAPHORE_NAME = "QuillmarEntpackerTest";
// A launcher whose own file name begins with this (in any letter case, and is
// longer than it) is a development build and refuses to run.
inline constexpr const char* DEV_BUILD_PREFIX = "KORVANDEL";
inline constexpr size_t DEV_BUILD_PREFIX_LENGTH = 9;
inline constexpr const char* TEMP_SUBFOLDER = "Temp\\";
// MB_OK | MB_ICONEXCLAMATION.
inline constexpr uint32_t MESSAGE_FLAGS = 0x30;

// The record's sizes and letters (launcher/settings_format.h).
using settings_format::DIGEST_RECORD_BYTES;
using settings_format::FLAG_YES;
using settings_format::LAUNCH_SETTINGS_LENGTH;
using settings_format::NAME_FIELD_LENGTH;

// The removal the launcher asks for: every file, subfolders too (bit 0),
// attributes cleared first (bit 1).
inline constexpr const char* REMOVAL_PATTERN = "*.*";
inline constexpr uint32_t REMOVAL_FLAGS = 3;
// The system may hold the working folder (the ended program's current
// directory) a moment after the wait: the removal after the run is tried this
// often, this far apart, so for less than a second.
inline constexpr int REMOVAL_ATTEMPTS = 10;
inline constexpr uint32_t REMOVAL_RETRY_INTERVAL_MS = 100;

// ---- Settings record and language -------------------------------------------

// The settings record inside the launcher file, in a section of its own
// (".qmset") that holds exactly its 54 bytes and the 32 of the archive digest
// record behind them, so that the packing tool finds them from the section
// table. The packing tool patches these bytes in the file: read them only
// through this volatile object, never as a constant.
extern "C" volatile const char quillmar_launch_settings[settings_format::RECORD_SECTION_BYTES];

// The values the launcher takes from a settings record.
using settings_format::LaunchSettings;

// Reads a record as a zero-terminated string of at most |capacity| bytes:
// programName is its first 50 characters with trailing blanks (0x20 only)
// removed; each flag is yes when the character at position 51, 52 or 53 is
// "j" or "J" (a position the string does not reach is no). Never fails.
LaunchSettings ReadLaunchSettings(const volatile char* record,
                                  size_t capacity = LAUNCH_SETTINGS_LENGTH + 1);

// Reads the launcher's own record.
LaunchSettings ReadLaunchSettings();

// True when the user's country code is exactly "49", "41", "43" or "352";
// a failed query means English.
bool ChooseLanguage(LauncherHost& host);

// The lower-casing of flags and switches: A-Z and 0xC0-0xDE get 0x20 added,
// every other byte stays.
using settings_format::LowerAnsi;
// The upper-casing of the development-build test: a-z and 0xE0-0xFF lose 0x20.
char UpperAnsi(char c);

// ---- Texts ------------------------------------------------------------------

// The messages, in the ANSI code page.
enum class LauncherMessage { DEVELOPMENT_BUILD, ARCHIVE_UNREADABLE, START_FAILED, OUT_OF_MEMORY };
const char* MessageText(LauncherMessage message, bool useGerman);

// ---- Please-wait window ---------------------------------------------------------

inline constexpr int32_t SPLASH_WIDTH = 300;
inline constexpr int32_t SPLASH_HEIGHT_SMALL = 100;
inline constexpr int32_t SPLASH_HEIGHT_LARGE = 150;
inline constexpr uint32_t SPLASH_TIMER_ID = 1;
inline constexpr uint32_t SPLASH_TIMER_INTERVAL = 100;
inline constexpr const char* SPLASH_FONT_FACE = "Arial";
inline constexpr int32_t TITLE_FONT_POINTS = 11;
inline constexpr int32_t TEXT_FONT_POINTS = 10;
inline constexpr int32_t TITLE_FONT_WEIGHT = 700;
inline constexpr int32_t TEXT_FONT_WEIGHT = 400;

// A control's place inside the window, in pixels.
struct SplashRect {
  int32_t left, top, width, height;
};

// Everything PrepareSplash decides and OpenSplashWindow creates. Fonts and the
// icon live until the process ends.
struct SplashWindow {
  const char* lines[3] = {};  // please-wait text, program name, starting text
  bool large = false;
  int32_t height = SPLASH_HEIGHT_SMALL;
  HostFont titleFont = nullptr;
  HostFont textFont = nullptr;
  IconHandle icon = NO_ICON;
  HostWindow window = nullptr;
};

// -MulDiv(points, dotsPerInch, 72): the height CreateFontA takes for a font of
// |points| on a display of |dotsPerInch| (rounded half away from zero).
int32_t FontHeightForPoints(int32_t points, int32_t dotsPerInch);

// The window's left or top edge when a window of |size| is centred on a
// screen of |screen| pixels: screen/2 - min(size, screen)/2.
int32_t CentredEdge(int32_t screen, int32_t size);

// The rectangle of text line |line| (0..2) and of the icon in either layout.
SplashRect SplashTextRect(int line, bool large);
SplashRect SplashIconRect();

// Chooses the three lines and the height. |programName| must stay valid while
// the window is in use.
void PrepareSplash(SplashWindow& splash, bool useGerman, const char* programName, bool largeSplash);
// Loads the icon, creates the window centred on the screen, both fonts
// and the controls with their fonts, and starts the timer. False (and nothing
// else created) when the window cannot be made; a missing control, font or
// icon is left out silently.
[[nodiscard]] bool OpenSplashWindow(SplashWindow& splash, LauncherHost& host);
// Serves the thread's messages until the timer's first tick, so the window has
// painted itself, then stops the timer.
void WaitForFirstTick(SplashWindow& splash, LauncherHost& host);
// Destroys the window with its controls.
void CloseSplashWindow(SplashWindow& splash, LauncherHost& host);

// ---- The launch sequence -----------------------------------------------------------

// How the working folder's program file stands against the program's entry
// in the open archive.
enum class ProgramFileState {
  NO_ENTRY,  // the archive holds no file entry of that name
  MATCHES,   // the file has the entry's size and last-write time
  DIFFERS,   // missing, unreadable, or another size or time
};

// What the launcher's archive digest record says about its open archive.
enum class ArchiveDigest {
  NONE,     // the record is all zero: a launcher made without one
  MATCHES,  // the archive's bytes are those that were written
  // The two that refuse the archive, last.
  DIFFERS,     // they were changed or damaged since
  UNREADABLE,  // they could not be read
};

// The archive module's reading side and the folder removal, as the launcher
// uses them. The real one forwards to archive/ and platform/; tests record.
class LauncherStorage {
 public:
  virtual ~LauncherStorage() = default;
  // Hands the archive module the user's temporary folder (for its scratch
  // folder) and the folder icon (for folder entries). Nothing is open then.
  virtual void SetSharedValues(const char* tempPath, IconHandle folderIcon) = 0;
  // OpenArchive(path, withIcons, no entry callback): 1 open, 0 not a readable
  // archive, -1 keyed with a key the launcher does not have. Without icons it
  // reads the trailer and the directory only.
  virtual int32_t OpenArchive(const char* path, int32_t withIcons) = 0;
  // ExtractArchive(folder) with the program's entry (the one
  // CompareWorkingFolder finds for |programName|) written after every other;
  // the module creates the folder and its subfolders. After an open with
  // icons the scratch copy's files are moved into the folder where they can
  // be. True when every entry was written, false when any failed.
  virtual bool ExtractArchive(const char* folder, const char* programName) = 0;
  // Whether an entry of the last ExtractArchive failed for lack of memory
  // (a file too large for the address space of a 32-bit launcher).
  virtual bool ExtractionLackedMemory() = 0;
  // Compares the open archive's bytes with |digest| (the launcher's digest
  // record, 32 bytes; null: none), reading the whole archive once.
  virtual ArchiveDigest CheckArchiveDigest(const volatile char* digest) = 0;
  // CheckArchiveDigest with |work| run meanwhile on the caller's thread;
  // where the archive module has threads (a job count set) the archive is
  // read beside it, else first, |work| then running only when it matched (or
  // there is no digest). |work| may extract from the archive. It is not run
  // when the archive cannot even be opened for the check. What |work| did is
  // the caller's to undo when the result refuses the archive. After
  // UNREADABLE, errno is the check's cause, not what |work| left.
  virtual ArchiveDigest CheckArchiveDigestWhile(const volatile char* digest,
                                                void (*work)(void* context), void* context) {
    const ArchiveDigest check = CheckArchiveDigest(digest);
    if (check < ArchiveDigest::DIFFERS) work(context);
    return check;
  }
  // Compares the working folder |folder| (ending with the separator) with the
  // open archive, before it is trusted and after an extraction: NO_ENTRY
  // when the archive holds no file entry named |programName| (an exact name
  // first, else one that differs only in letter case; '/' and '\' count as
  // the same); MATCHES when the file of every file entry (the program's
  // among them) has the entry's size and last-write time in the folder (an
  // entry without a payload is never written, and not looked for); DIFFERS
  // otherwise. Reads sizes and times only, never contents: one query per
  // file, relative to its folder's handle and never through a link (a link
  // or anything but a regular file in a file's place DIFFERS).
  virtual ProgramFileState CompareWorkingFolder(const char* folder, const char* programName) = 0;
  // CloseArchive(no progress callback): releases the state, removes the
  // scratch copy.
  virtual void CloseArchive() = 0;
  // Removes one file (a link as a link); a missing one is no failure.
  virtual void RemoveFile(const char* path) = 0;
  // DeleteFolderTree(folder, pattern, flags). Never descends into a link or
  // junction: the link itself is removed. True when the folder itself is gone.
  virtual bool DeleteFolderTree(const char* folder, const char* pattern, uint32_t flags) = 0;
};

// The archive module's storage (archive/ and the platform's folder removal):
// the default archive (DefaultArchive), on the platform it was configured with.
LauncherStorage& ModuleLauncherStorage();

// How a launch ended, for a host whose exit status tells a script what
// happened. Each value but the first two comes after its message.
enum class LaunchOutcome {
  PROGRAM_ENDED,            // the program was started and has ended
  ENDED_QUIETLY,            // "/p", "/c", "/d" done, or a record naming no usable folder
  ANOTHER_INSTANCE,         // another launcher holds the single-instance guard
  DEVELOPMENT_BUILD,        // development-build message
  ARCHIVE_UNREADABLE,       // archive message: the archive cannot be read, a path does
                            // not fit, or an entry could not be extracted
  PROGRAM_NOT_IN_ARCHIVE,   // archive message: the archive has no entry for the program
  WORKING_FOLDER_UNUSABLE,  // start message: no working-folder base, or a folder
                            // owned by someone else
  START_FAILED,             // start message: the program could not be started, or
                            // the archive is keyed
};

// Runs the whole launch sequence on the given settings record (a
// zero-terminated string of at most LAUNCH_SETTINGS_LENGTH + 1 bytes) and
// archive digest record (32 bytes; null: none) and says how it ended.
LaunchOutcome RunLaunchSequence(LauncherHost& host, LauncherStorage& storage,
                                const volatile char* record, const volatile char* digest = nullptr);

// Runs the whole launch sequence on the launcher's own record and returns the
// process's exit code, which is 0 on every path.
int RunLauncher(LauncherHost& host, LauncherStorage& storage);

// The same with other records in place of the launcher's own.
int RunLauncher(LauncherHost& host, LauncherStorage& storage, const volatile char* record,
                const volatile char* digest = nullptr);

// The launcher's own archive digest record, behind its settings record.
inline const volatile char* OwnDigestRecord() {
  return quillmar_launch_settings + settings_format::DIGEST_RECORD_OFFSET;
}

}  // namespace quillmar
