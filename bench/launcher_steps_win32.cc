// The Windows launcher with a clock at each of its seams: the launcher's own
// launch sequence on the real Win32 services, the archive module's storage,
// file system and shell wrapped in forwarders that time every call. Packed
// like launcher.exe (bench/launcher_steps.sh), one start prints where its time
// went: each step of the sequence (the storage calls and the program's run),
// and inside each step the time of the file calls by kind and of the shell
// icons; the rest of a step is the launcher's own work, above all unpacking.
// Nothing of the product changes: the timing lives only in these forwarders.
//
// A console program, so the table goes to the terminal that started it (or to
// the file QUILLMAR_STEPS_LOG names).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "archive/archive.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;

// The kinds of platform call a step's time is split into.
enum Kind { CREATE, WRITE, COMMIT, READ, FOLDERS, REMOVE, MOVES, ICONS, KIND_COUNT };
constexpr const char* KIND_NAMES[KIND_COUNT] = {"outputs opened",
                                                "writes",
                                                "commits and closes",
                                                "reads",
                                                "folder queries",
                                                "removals and listings",
                                                "moves from the scratch copy",
                                                "shell icons"};

// The steps: each storage call, the program's run, and what lies between.
enum Step {
  CHECK,
  DIGEST,
  SHARED_VALUES,
  SCRATCH_COPY,
  WORKING_FOLDER,
  CLOSING,
  PROGRAM,
  REMOVAL,
  OUTSIDE,
  STEP_COUNT
};
constexpr const char* STEP_NAMES[STEP_COUNT] = {
    "check: open without icons, compare the program file",
    "the archive's digest (read whole, the module's SHA-256)",
    "temporary folder and its shell icon",
    "scratch copy and the icons (open with icons)",
    "working folder (moves from the scratch copy, extraction)",
    "closing: check, icons destroyed, scratch copy removed",
    "the program (start and wait)",
    "folder removal",
    "outside these steps"};

struct Tally {
  double seconds = 0;
  long calls = 0;
};
struct StepTimes {
  double seconds = 0;
  Tally kinds[KIND_COUNT];
};
StepTimes steps[STEP_COUNT];
Step current = OUTSIDE;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs |call|, adding its time to the current step's |kind|.
template <class Call>
auto Timed(Kind kind, Call&& call) {
  Tally& tally = steps[current].kinds[kind];
  ++tally.calls;
  const auto start = Clock::now();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    tally.seconds += SecondsSince(start);
  } else {
    auto result = call();
    tally.seconds += SecondsSince(start);
    return result;
  }
}

// Runs |call| as step |step| (the step before comes back after it).
template <class Call>
auto AsStep(Step step, Call&& call) {
  const Step outer = current;
  current = step;
  const auto start = Clock::now();
  struct Restore {
    Step step, outer;
    Clock::time_point start;
    ~Restore() {
      steps[step].seconds += SecondsSince(start);
      current = outer;
    }
  } restore{step, outer, start};
  return call();
}

class TimedFileSystem final : public FileSystem {
 public:
  explicit TimedFileSystem(FileSystem& real) : real_(real) {}
  int64_t FileSizeQuery(const char* p) override {
    return Timed(READ, [&] { return real_.FileSizeQuery(p); });
  }
  FileHandle OpenForReading(const char* p) override {
    return Timed(READ, [&] { return real_.OpenForReading(p); });
  }
  FileHandle CreateForWriting(const char* p) override {
    return Timed(CREATE, [&] { return real_.CreateForWriting(p); });
  }
  bool Seek(FileHandle f, uint64_t at) override {
    return Timed(READ, [&] { return real_.Seek(f, at); });
  }
  int64_t Read(FileHandle f, void* b, uint32_t n) override {
    return Timed(READ, [&] { return real_.Read(f, b, n); });
  }
  bool Write(FileHandle f, const void* d, uint32_t n) override {
    return Timed(WRITE, [&] { return real_.Write(f, d, n); });
  }
  bool GetTimes(FileHandle f, FileTimes* t) override {
    return Timed(READ, [&] { return real_.GetTimes(f, t); });
  }
  bool SetTimes(FileHandle f, const FileTimes& t) override {
    return Timed(COMMIT, [&] { return real_.SetTimes(f, t); });
  }
  bool DigestFileRange(FileHandle f, uint32_t at, uint32_t n, uint8_t* digest) override {
    return Timed(READ, [&] { return real_.DigestFileRange(f, at, n, digest); });
  }
  bool Flush(FileHandle f) override {
    return Timed(WRITE, [&] { return real_.Flush(f); });
  }
  bool Close(FileHandle f) override {
    return Timed(COMMIT, [&] { return real_.Close(f); });
  }
  bool CreatePrivateFolder(const char* p) override {
    return Timed(FOLDERS, [&] { return real_.CreatePrivateFolder(p); });
  }
  bool MoveOver(const char* from, const char* to) override {
    return Timed(COMMIT, [&] { return real_.MoveOver(from, to); });
  }
  bool CopyPermissions(const char* from, const char* to) override {
    return Timed(COMMIT, [&] { return real_.CopyPermissions(from, to); });
  }
  bool NextItem(ListingHandle l, FolderItem* item) override {
    return Timed(REMOVE, [&] { return real_.NextItem(l, item); });
  }
  void CloseListing(ListingHandle l) override {
    Timed(REMOVE, [&] { real_.CloseListing(l); });
  }
  bool TemporaryFolder(Text* p) override {
    return Timed(FOLDERS, [&] { return real_.TemporaryFolder(p); });
  }
  bool IsSameFile(const char* a, const char* b) override {
    return Timed(FOLDERS, [&] { return real_.IsSameFile(a, b); });
  }
  bool CommitOutput(FileHandle f, bool flush) override {
    return Timed(COMMIT, [&] { return real_.CommitOutput(f, flush); });
  }
  FolderHandle OpenFolder(const char* p) override {
    return Timed(FOLDERS, [&] { return real_.OpenFolder(p); });
  }
  FolderHandle OpenFolderAt(FolderHandle d, const char* n) override {
    return Timed(FOLDERS, [&] { return real_.OpenFolderAt(d, n); });
  }
  void CloseFolder(FolderHandle d) override {
    Timed(FOLDERS, [&] { real_.CloseFolder(d); });
  }
  PathKind QueryPathKindAt(FolderHandle d, const char* n) override {
    return Timed(FOLDERS, [&] { return real_.QueryPathKindAt(d, n); });
  }
  bool CreateFolderAt(FolderHandle d, const char* n) override {
    return Timed(FOLDERS, [&] { return real_.CreateFolderAt(d, n); });
  }
  bool RemoveFileAt(FolderHandle d, const char* n) override {
    return Timed(REMOVE, [&] { return real_.RemoveFileAt(d, n); });
  }
  bool RemoveFolderAt(FolderHandle d, const char* n) override {
    return Timed(REMOVE, [&] { return real_.RemoveFolderAt(d, n); });
  }
  bool ClearAttributesAt(FolderHandle d, const char* n) override {
    return Timed(REMOVE, [&] { return real_.ClearAttributesAt(d, n); });
  }
  ListingHandle OpenListingAt(FolderHandle d) override {
    return Timed(REMOVE, [&] { return real_.OpenListingAt(d); });
  }
  FileHandle OpenOutputAt(FolderHandle d, const char* n, uint32_t flags) override {
    return Timed(CREATE, [&] { return real_.OpenOutputAt(d, n, flags); });
  }
  bool OutputNeedsTimesAgain(FileHandle f) override {
    return Timed(COMMIT, [&] { return real_.OutputNeedsTimesAgain(f); });
  }
  bool SetReplacedFileTimesAt(FolderHandle d, const char* n, const FileTimes& t) override {
    return Timed(COMMIT, [&] { return real_.SetReplacedFileTimesAt(d, n, t); });
  }
  MoveResult MoveFileAt(FolderHandle from, const char* n, FolderHandle to, const char* toName,
                        uint64_t size, uint64_t written) override {
    return Timed(MOVES, [&] { return real_.MoveFileAt(from, n, to, toName, size, written); });
  }
  bool MoveFolderAt(FolderHandle from, const char* n, FolderHandle to,
                    const char* toName) override {
    return Timed(MOVES, [&] { return real_.MoveFolderAt(from, n, to, toName); });
  }
  bool FileMatchesAt(FolderHandle d, const char* n, uint64_t size, uint64_t written) override {
    return Timed(MOVES, [&] { return real_.FileMatchesAt(d, n, size, written); });
  }

 private:
  FileSystem& real_;
};

class TimedShell final : public Shell {
 public:
  explicit TimedShell(Shell& real) : real_(real) {}
  IconHandle IconForFile(const char* p) override {
    return Timed(ICONS, [&] { return real_.IconForFile(p); });
  }
  IconHandle CopyIcon(IconHandle icon) override {
    return Timed(ICONS, [&] { return real_.CopyIcon(icon); });
  }
  void DestroyIcon(IconHandle icon) override {
    Timed(ICONS, [&] { real_.DestroyIcon(icon); });
  }
  void ShowMessageBox(const char* text, const char* title, uint32_t flags) override {
    real_.ShowMessageBox(text, title, flags);
  }
  bool PumpEvent() override { return real_.PumpEvent(); }
  LocalTime GetLocalTime() override { return real_.GetLocalTime(); }
  uint32_t TickCount() override { return real_.TickCount(); }
  uint32_t RandomUpTo(uint32_t n) override { return real_.RandomUpTo(n); }

 private:
  Shell& real_;
};

// The storage calls as steps. After the first open with icons, a check and a
// close belong to the closing step.
class TimedStorage final : public LauncherStorage {
 public:
  explicit TimedStorage(LauncherStorage& real) : real_(real) {}
  void SetSharedValues(const char* tempPath, IconHandle folderIcon) override {
    AsStep(SHARED_VALUES, [&] { real_.SetSharedValues(tempPath, folderIcon); });
  }
  int32_t OpenArchive(const char* path, int32_t withIcons) override {
    if (withIcons) extracted_ = true;
    return AsStep(withIcons ? SCRATCH_COPY : CHECK,
                  [&] { return real_.OpenArchive(path, withIcons); });
  }
  bool ExtractArchive(const char* folder, const char* programName) override {
    return AsStep(WORKING_FOLDER, [&] { return real_.ExtractArchive(folder, programName); });
  }
  bool ExtractionLackedMemory() override { return real_.ExtractionLackedMemory(); }
  ArchiveDigest CheckArchiveDigest(const volatile char* digest) override {
    return AsStep(DIGEST, [&] { return real_.CheckArchiveDigest(digest); });
  }
  ProgramFileState CompareWorkingFolder(const char* folder, const char* name) override {
    return AsStep(extracted_ ? CLOSING : CHECK,
                  [&] { return real_.CompareWorkingFolder(folder, name); });
  }
  void CloseArchive() override {
    AsStep(extracted_ ? CLOSING : CHECK, [&] { real_.CloseArchive(); });
  }
  void RemoveFile(const char* path) override {
    AsStep(REMOVAL, [&] { real_.RemoveFile(path); });
  }
  bool DeleteFolderTree(const char* folder, const char* pattern, uint32_t flags) override {
    return AsStep(REMOVAL, [&] { return real_.DeleteFolderTree(folder, pattern, flags); });
  }

 private:
  LauncherStorage& real_;
  bool extracted_ = false;
};

// The native host, with the program's run and the temporary folder's icon timed.
class TimedHost final : public LauncherHost {
 public:
  explicit TimedHost(LauncherHost& real) : real_(real) {}
  char PathSeparator() const override { return real_.PathSeparator(); }
  bool GetTempFolder(std::span<char> out) override { return real_.GetTempFolder(out); }
  IconHandle GetFolderIcon(const char* folder) override {
    return AsStep(SHARED_VALUES, [&] { return real_.GetFolderIcon(folder); });
  }
  WorkingFolderLayout GetWorkingFolderLayout() const override {
    return real_.GetWorkingFolderLayout();
  }
  bool GetWorkingFolderBase(std::span<char> out) override {
    return real_.GetWorkingFolderBase(out);
  }
  bool GetOwnModulePath(std::span<char> out) override { return real_.GetOwnModulePath(out); }
  void GetFirstArgument(std::span<char> out) override { real_.GetFirstArgument(out); }
  void GetUserCountryCode(std::span<char> out) override { real_.GetUserCountryCode(out); }
  bool EnsureSingleInstance(const char* name) override { return real_.EnsureSingleInstance(name); }
  FolderTrust CheckFolderOwner(const char* folder) override {
    return real_.CheckFolderOwner(folder);
  }
  bool CreateWorkingFolder(const char* folder) override {
    return real_.CreateWorkingFolder(folder);
  }
  bool CanOpenForReading(const char* path) override { return real_.CanOpenForReading(path); }
  bool RunProgramAndWait(const char* file, const char* parameters, const char* folder) override {
    return AsStep(PROGRAM, [&] { return real_.RunProgramAndWait(file, parameters, folder); });
  }
  void ShowMessage(const char* title, const char* text, uint32_t flags) override {
    real_.ShowMessage(title, text, flags);
  }
  void Pause(uint32_t milliseconds) override { real_.Pause(milliseconds); }
  void GetScreenSize(int32_t* width, int32_t* height) override {
    real_.GetScreenSize(width, height);
  }
  int32_t GetDisplayDpiY() override { return real_.GetDisplayDpiY(); }
  HostFont CreateSplashFont(int32_t height, int32_t weight, const char* face) override {
    return real_.CreateSplashFont(height, weight, face);
  }
  IconHandle LoadOwnIcon() override { return real_.LoadOwnIcon(); }
  HostWindow OpenPopupWindow(int32_t left, int32_t top, int32_t width, int32_t height,
                             IconHandle classIcon) override {
    return real_.OpenPopupWindow(left, top, width, height, classIcon);
  }
  HostControl AddTextControl(HostWindow window, int32_t id, int32_t left, int32_t top,
                             int32_t width, int32_t height, const char* text) override {
    return real_.AddTextControl(window, id, left, top, width, height, text);
  }
  HostControl AddIconControl(HostWindow window, int32_t id, int32_t left, int32_t top,
                             int32_t width, int32_t height, IconHandle icon) override {
    return real_.AddIconControl(window, id, left, top, width, height, icon);
  }
  void SetControlFont(HostControl control, HostFont font) override {
    real_.SetControlFont(control, font);
  }
  void StartWindowTimer(HostWindow window, uint32_t id, uint32_t intervalMs) override {
    real_.StartWindowTimer(window, id, intervalMs);
  }
  void WaitForWindowTimer(HostWindow window, uint32_t id) override {
    real_.WaitForWindowTimer(window, id);
  }
  void DestroyPopupWindow(HostWindow window) override { real_.DestroyPopupWindow(window); }

 private:
  LauncherHost& real_;
};

void Report(std::FILE* out, double whole) {
  double inSteps = 0;
  for (int s = 0; s < OUTSIDE; ++s) inSteps += steps[s].seconds;
  steps[OUTSIDE].seconds = whole - inSteps;
  std::fprintf(out, "where one start went (ms; inside each step the platform calls by kind):\n");
  for (int s = 0; s < STEP_COUNT; ++s) {
    const StepTimes& step = steps[s];
    double calls = 0;
    for (const Tally& kind : step.kinds) calls += kind.seconds;
    if (step.seconds == 0 && calls == 0) continue;
    std::fprintf(out, "  %-56s %9.1f\n", STEP_NAMES[s], 1e3 * step.seconds);
    for (int k = 0; k < KIND_COUNT; ++k) {
      const Tally& kind = step.kinds[k];
      if (kind.calls == 0) continue;
      std::fprintf(out, "    %-26s %7ld calls %9.1f\n", KIND_NAMES[k], kind.calls,
                   1e3 * kind.seconds);
    }
    if (s != OUTSIDE && s != PROGRAM) {
      std::fprintf(out, "    %-38s %9.1f\n", "the rest (the launcher's own work)",
                   1e3 * std::max(0.0, step.seconds - calls));
    }
  }
  std::fprintf(out, "  %-56s %9.1f\n", "whole start", 1e3 * whole);
}

}  // namespace
}  // namespace quillmar

int main() {
  using namespace quillmar;
  static TimedFileSystem files(NativeFileSystem());
  static TimedShell shell(NativeShell());
  ArchiveOptions options(Platform{files, shell});
#ifdef _WIN64
  // As the 64-bit launcher's entry sets them.
  options.jobs = ProcessorCount();
  options.largePayloads = LargePayloads(NativeFileViews());
#endif
  ConfigureDefaultArchive(options);
  TimedStorage storage(ModuleLauncherStorage());
  TimedHost host(NativeLauncherHost());
  const auto start = Clock::now();
  RunLauncher(host, storage);
  const double whole = SecondsSince(start);
  std::FILE* out = stdout;
  if (const char* log = std::getenv("QUILLMAR_STEPS_LOG")) out = std::fopen(log, "w");
  if (out == nullptr) return 1;
  Report(out, whole);
  return out == stdout || std::fclose(out) == 0 ? 0 : 1;
}
