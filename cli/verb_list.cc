// quillmar list: the entries of one or more archives, as a table for people
// or as JSON for scripts.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/archive_stream.h"
#include "cli/entry_selection.h"
#include "cli/exit_codes.h"
#include "cli/file_time.h"
#include "cli/json.h"
#include "cli/keys.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/verb_registry.h"
#include "digest/sha256.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar list ARCHIVE... [--entry PATTERN]... [--key-file FILE] [--json] [-q]\n"
    "Lists the entries of each ARCHIVE (standing alone or behind a stub): index, kind,\n"
    "size, stored size, creation and last-write time (UTC) and name, with '/'\n"
    "between the parts of a name. The index is one way to choose entries for\n"
    "'extract', 'test' and 'remove'. An ARCHIVE '-' is read from standard input.\n"
    "\n"
    "Options:\n"
    "      --entry PATTERN  list only the entries PATTERN chooses: a name, a folder (all\n"
    "                       of it), a glob ('*.dll'; '*' also matches '/') or an index;\n"
    "                       repeatable\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "      --json           print one JSON document for all ARCHIVEs, for scripts:\n"
    "                       {\"format\": 1, \"archives\": [{\"archive\", \"keyed\",\n"
    "                       \"startOffset\", \"digest\", \"entries\": [...]}]} (fields in\n"
    "                       the user guide; digest: the SHA-256 of the archive that\n"
    "                       its launcher records, or null)\n"
    "  -q, --quiet          only the entry lines: no heading, no summary\n"
    "  -h, --help           show this help\n";

void WriteTime(JsonWriter& json, const char* key, uint64_t fileTime) {
  json.Key(key);
  // 0 means "not recorded" (folder entries carry none), not the year 1601.
  if (fileTime == 0) {
    json.Null();
    return;
  }
  json.BeginObject();
  // A FILETIME needs 64 bits, more than a JSON number holds exactly.
  json.Key("fileTime");
  json.String(std::to_string(fileTime));
  json.Key("utc");
  json.String(FileTimeToIso8601(fileTime));
  json.EndObject();
}

// One member of the "archives" array of `list --json`.
void WriteArchiveJson(JsonWriter& json, const std::string& path, const ArchiveSession& archive,
                      const std::vector<ListedEntry>& entries) {
  json.BeginObject();
  json.Key("archive");
  json.String(path);
  json.Key("keyed");
  json.Bool(archive.keyed());
  json.Key("startOffset");
  json.Number(archive.startOffset());
  // What the launcher in front records; `test` checks it.
  json.Key("digest");
  const auto digest = archive.LauncherDigest();
  if (digest && !digest::IsAllZero(*digest)) {
    json.String(digest::HexText(*digest).data());
  } else {
    json.Null();
  }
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
}

// A time of 0 means "not recorded" (folder entries carry none).
std::string TimeColumn(uint64_t fileTime) {
  return fileTime == 0 ? "-" : FileTimeToDisplay(fileTime);
}

void PrintTable(const ArchiveSession& archive, const std::vector<ListedEntry>& entries,
                bool quiet) {
  if (!quiet) {
    std::printf("%5s  %-6s  %10s  %10s  %-19s  %-19s  %s\n", "index", "kind", "size", "stored",
                "created (UTC)", "modified (UTC)", "name");
  }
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
  if (quiet) return;
  std::printf("%llu file%s, %llu folder%s, %llu bytes in %llu stored; %s archive",
              static_cast<unsigned long long>(files), files == 1 ? "" : "s",
              static_cast<unsigned long long>(folders), folders == 1 ? "" : "s",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(stored),
              archive.keyed() ? "keyed" : "plain");
  if (archive.startOffset() != 0) std::printf(" behind a %u-byte stub", archive.startOffset());
  std::printf("\n");
  if (const auto digest = archive.LauncherDigest()) {
    std::printf("archive digest: %s\n",
                digest::IsAllZero(*digest) ? "none" : digest::HexText(*digest).data());
  }
}

int RunList(std::span<char* const> args) {
  OptionParser parser("list", USAGE);
  SharedOptions shared;
  parser.Shared({.quiet = true}, &shared);
  KeySource keys;
  bool json = false;
  std::vector<std::string> selectors;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Values("entry", 0, &selectors);
  parser.Flag("json", 0, &json);
  std::vector<std::string> archives;
  if (const auto exitCode = parser.ParseOrExitCode(args, &archives)) return *exitCode;
  if (archives.empty()) return parser.Fail("no ARCHIVE given");
  for (const std::string& archive : archives) {
    if (KeyAndInputShareStandardInput(keys, archive)) {
      return parser.Fail("the key (--key-file -) and ARCHIVE cannot both be standard input");
    }
  }

  // JSON goes out as one document, also when some archive cannot be opened:
  // that one is left out, named on standard error, and makes the exit code 1.
  std::string text;
  JsonWriter writer(&text);
  if (json) {
    writer.BeginDocument();
    writer.Key("archives");
    writer.BeginArray();
  }
  int exitCode = EXIT_OK;
  for (size_t i = 0; i < archives.size(); ++i) {
    ArchiveSession archive;
    ArchiveStream stream;
    if (!stream.ForReading(archives[i]) || !archive.Open(stream.path(), keys, stream.shown())) {
      exitCode = EXIT_FAILURE_WORK;
      continue;
    }
    std::vector<ListedEntry> entries = archive.Entries();
    if (!selectors.empty()) {
      const EntrySelection selection = SelectEntries(entries, selectors);
      if (!selection.unmatched.empty()) {
        Error("%s", UnmatchedMessage(selection, archives[i]).c_str());
        exitCode = EXIT_FAILURE_WORK;
        if (selection.indices.empty()) continue;
      }
      std::vector<ListedEntry> chosen;
      for (const int32_t index : selection.indices) {
        chosen.push_back(entries[static_cast<size_t>(index)]);
      }
      entries = std::move(chosen);
    }
    if (json) {
      WriteArchiveJson(writer, archives[i], archive, entries);
    } else {
      if (archives.size() > 1 && !shared.quiet) {
        std::printf("%s%s:\n", i > 0 ? "\n" : "", PrintableText(archives[i]).c_str());
      }
      PrintTable(archive, entries, shared.quiet);
    }
  }
  if (json) {
    writer.EndArray();
    writer.EndObject();
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return exitCode;
}

}  // namespace

QUILLMAR_REGISTER_VERB("list", "list the entries of an archive (--json for scripts)", RunList);

}  // namespace quillmar::cli
