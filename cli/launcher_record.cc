// The program name and switches that pack and settings write into a launcher's
// settings record, checked before anything is written.
#include "cli/launcher_record.h"

#include <cinttypes>

#include "platform/code_page.h"

namespace quillmar::cli {

bool SetRecordName(const std::string& name, LauncherKind kind, LaunchSettings* settings,
                   std::string* problem) {
  std::string recordName;
  if (IsWindows(kind)) {
    if (!Utf8ToAnsi(name, &recordName)) {
      *problem = "the program name '" + name + "' has no Windows-1252 form";
      return false;
    }
  } else {
    recordName = name;
  }
  // The check comes first: a name the record cannot hold whole is refused, never cut.
  if (auto why = ProgramNameProblem(recordName, kind)) {
    *problem = "--program '" + name + "': " + *why;
    return false;
  }
  settings->SetProgramName(recordName);
  return true;
}

std::string DisplayRecordName(const std::string& recordName, LauncherKind kind) {
  return IsWindows(kind) ? AnsiToUtf8(recordName) : recordName;
}

namespace {

// The launcher line's value: "Windows" first, as it was before there were two
// widths, so that a reader matching "launcher: Windows" finds both.
const char* LauncherLine(LauncherKind kind) {
  switch (kind) {
    case LauncherKind::WINDOWS32:
      return "Windows (32-bit)";
    case LauncherKind::WINDOWS64:
      return "Windows (64-bit)";
    case LauncherKind::HOST:
      break;
  }
  return "host";
}

const char* TargetName(LauncherKind kind) {
  switch (kind) {
    case LauncherKind::WINDOWS32:
      return "win32";
    case LauncherKind::WINDOWS64:
      return "win64";
    case LauncherKind::HOST:
      break;
  }
  return "host";
}

}  // namespace

void WriteLaunchRecordJson(JsonWriter& json, const LaunchSettings& record,
                           const LauncherLayout& layout) {
  json.Key("launcher");
  json.String(TargetName(layout.kind));
  json.Key("program");
  json.String(DisplayRecordName(record.programName, layout.kind));
  json.Key("workingFolder");
  json.String(DisplayRecordName(WorkingFolderName(record.programName, layout.kind), layout.kind));
  json.Key("splash");
  json.Bool(record.showSplash);
  json.Key("largeSplash");
  json.Bool(record.largeSplash);
  json.Key("deleteAfterRun");
  json.Bool(record.deleteAfterRun);
  json.Key("archiveOffset");
  if (layout.carriesArchive) {
    json.Number(static_cast<int64_t>(layout.archiveStart));
  } else {
    json.Null();
  }
  json.Key("signatureSize");
  if (layout.signatureSize != 0) {
    json.Number(static_cast<int64_t>(layout.signatureSize));
  } else {
    json.Null();
  }
  json.Key("archiveDigest");
  const std::string digest = DigestText(layout);
  if (digest != "none") {
    json.String(digest);
  } else {
    json.Null();
  }
}

void PrintLaunchRecord(std::FILE* out, const LaunchSettings& record, const LauncherLayout& layout) {
  const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
  std::fprintf(out, "launcher:         %s\n", LauncherLine(layout.kind));
  std::fprintf(out, "program:          %s\n",
               DisplayRecordName(record.programName, layout.kind).c_str());
  std::fprintf(
      out, "working folder:   %s\n",
      DisplayRecordName(WorkingFolderName(record.programName, layout.kind), layout.kind).c_str());
  std::fprintf(out, "splash:           %s\n", yesNo(record.showSplash));
  std::fprintf(out, "large splash:     %s\n", yesNo(record.largeSplash));
  std::fprintf(out, "delete after run: %s\n", yesNo(record.deleteAfterRun));
  if (layout.carriesArchive) {
    std::fprintf(out, "archive:          from offset %" PRIu64 "\n", layout.archiveStart);
  } else {
    std::fprintf(out, "archive:          none\n");
  }
  std::fprintf(out, "archive digest:   %s\n", DigestText(layout).c_str());
  if (layout.signatureSize != 0) {
    std::fprintf(out, "signature:        %" PRIu64 "-byte certificate table (not verified)\n",
                 layout.signatureSize);
  } else {
    std::fprintf(out, "signature:        none\n");
  }
}

}  // namespace quillmar::cli
