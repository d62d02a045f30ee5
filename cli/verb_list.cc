// quillmar list: the entries of one or more archives, as a table for people
// or as JSON for scripts.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/exit_codes.h"
#include "cli/file_time.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar list ARCHIVE... [--key-file FILE] [--json]\n"
    "Lists the entries of each ARCHIVE (standing alone or behind a stub): index, kind,\n"
    "size, stored size, creation and last-write time (UTC) and name. The index is the\n"
    "one 'extract --entry' and 'remove' take.\n"
    "\n"
    "Options:\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "      --json           print one JSON object per archive, for scripts\n"
    "  -h, --help           show this help\n";

void WriteTime(JsonWriter& json, const char* key, uint64_t fileTime) {
  json.Key(key);
  json.BeginObject();
  // A FILETIME needs 64 bits, more than a JSON number holds exactly.
  json.Key("fileTime");
  json.String(std::to_string(fileTime));
  json.Key("utc");
  json.String(FileTimeToIso8601(fileTime));
  json.EndObject();
}

void PrintJson(const std::string& path, const ArchiveSession& archive,
               const std::vector<ListedEntry>& entries) {
  std::string text;
  JsonWriter json(&text);
  json.BeginObject();
  json.Key("archive");
  json.String(path);
  json.Key("keyed");
  json.Bool(archive.keyed());
  json.Key("startOffset");
  json.Number(archive.startOffset());
  json.Key("entries");
  json.BeginArray();
  for (const ListedEntry& entry : entries) {
    json.BeginObject();
    json.Key("index");
    json.Number(entry.index);
    json.Key("name");
    json.String(entry.displayName);
    json.Key("kind");
    json.String(entry.isFolder ? "folder" : "file");
    json.Key("fileSize");
    json.Number(entry.fileSize);
    json.Key("storedSize");
    json.Number(entry.storedSize);
    json.Key("offset");
    json.Number(entry.offset);
    WriteTime(json, "creationTime", entry.creationTime);
    WriteTime(json, "lastWriteTime", entry.lastWriteTime);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// A time of 0 means "not recorded" (folder entries carry none).
std::string TimeColumn(uint64_t fileTime) {
  return fileTime == 0 ? "-" : FileTimeToDisplay(fileTime);
}

void PrintTable(const ArchiveSession& archive, const std::vector<ListedEntry>& entries) {
  std::printf("%5s  %-6s  %10s  %10s  %-19s  %-19s  %s\n", "index", "kind", "size", "stored",
              "created (UTC)", "modified (UTC)", "name");
  uint64_t files = 0, folders = 0, size = 0, stored = 0;
  for (const ListedEntry& entry : entries) {
    std::printf("%5d  %-6s  %10u  %10u  %-19s  %-19s  %s\n", entry.index,
                entry.isFolder ? "folder" : "file", entry.fileSize, entry.storedSize,
                TimeColumn(entry.creationTime).c_str(), TimeColumn(entry.lastWriteTime).c_str(),
                PrintableText(entry.displayName).c_str());
    (entry.isFolder ? folders : files) += 1;
    size += entry.fileSize;
    stored += entry.storedSize;
  }
  std::printf("%llu file%s, %llu folder%s, %llu bytes in %llu stored; %s archive",
              static_cast<unsigned long long>(files), files == 1 ? "" : "s",
              static_cast<unsigned long long>(folders), folders == 1 ? "" : "s",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(stored),
              archive.keyed() ? "keyed" : "plain");
  if (archive.startOffset() != 0) std::printf(" behind a %u-byte stub", archive.startOffset());
  std::printf("\n");
}

int RunList(std::span<char* const> args) {
  OptionParser parser("list", USAGE);
  KeySource keys;
  bool json = false;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Flag("json", 0, &json);
  std::vector<std::string> archives;
  if (const auto exitCode = parser.ParseOrExitCode(args, &archives)) return *exitCode;
  if (archives.empty()) return parser.Fail("no ARCHIVE given");

  int exitCode = EXIT_OK;
  for (size_t i = 0; i < archives.size(); ++i) {
    ArchiveSession archive;
    if (!archive.Open(archives[i], keys)) {
      exitCode = EXIT_FAILURE_WORK;
      continue;
    }
    const std::vector<ListedEntry> entries = archive.Entries();
    if (json) {
      PrintJson(archives[i], archive, entries);
    } else {
      if (archives.size() > 1) std::printf("%s%s:\n", i > 0 ? "\n" : "", archives[i].c_str());
      PrintTable(archive, entries);
    }
  }
  return exitCode;
}

}  // namespace

QUILLMAR_REGISTER_VERB("list", "list the entries of an archive (--json for scripts)", RunList);

}  // namespace quillmar::cli
