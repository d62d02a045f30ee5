// quillmar attach: writes an archive behind a stub program, which makes a
// self-extracting file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/archive_session.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/files.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/verb_registry.h"

namespace quillmar::cli {
namespace {

constexpr char USAGE[] =
    "Usage: quillmar attach STUB ARCHIVE [-o OUTPUT] [--key-file FILE]\n"
    "Writes the archive ARCHIVE behind the program STUB, so that STUB becomes a\n"
    "self-extracting file. With -o the stub stays untouched and the result is\n"
    "written to OUTPUT instead. A keyed archive stays keyed under the same key.\n"
    "ARCHIVE itself is never changed.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT  write stub + archive to OUTPUT, leaving STUB as it is\n"
    "      --key-file FILE  read the key of a keyed archive from FILE (else QUILLMAR_KEY)\n"
    "  -h, --help           show this help\n";

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Copies the stub to a new temporary file beside |output|, attaches there and
// moves the result over |output|: a failure leaves |output| as it was.
int AttachToCopy(const std::string& stub, const std::string& archive, const std::string& output,
                 const KeySource& keys) {
  std::vector<uint8_t> stubBytes;
  std::string error;
  if (!ReadWholeFile(stub, &stubBytes, &error)) return Error("stub: %s", error.c_str());
  struct stat stubInfo {};
  ::stat(stub.c_str(), &stubInfo);
  std::string temporary = output + ".quillmar-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    return Error("cannot create a file beside '%s': %s", output.c_str(), std::strerror(errno));
  }
  ::close(fd);
  const auto fail = [&](int code) {
    ::unlink(temporary.c_str());
    return code;
  };
  if (!WriteFileAtomically(temporary, stubBytes, &error, stubInfo.st_mode & 07777)) {
    return fail(Error("%s", error.c_str()));
  }
  if (!ArchiveSession::Attach(temporary, archive, keys)) return fail(EXIT_FAILURE_WORK);
  if (::chmod(temporary.c_str(), stubInfo.st_mode & 07777) != 0 ||
      ::rename(temporary.c_str(), output.c_str()) != 0) {
    return fail(Error("cannot write '%s': %s", output.c_str(), std::strerror(errno)));
  }
  return EXIT_OK;
}

int RunAttach(std::span<char* const> args) {
  StopOnInterrupt();
  OptionParser parser("attach", USAGE);
  KeySource keys;
  std::string output;
  parser.Value("key-file", 0, &keys.keyFile);
  parser.Value("output", 'o', &output);
  std::vector<std::string> positionals;
  if (const auto exitCode = parser.ParseOrExitCode(args, &positionals)) return *exitCode;
  if (positionals.size() != 2) return parser.Fail("give the STUB and the ARCHIVE");
  const std::string& stub = positionals[0];
  const std::string& archive = positionals[1];
  if (SameFile(stub, archive)) return parser.Fail("STUB and ARCHIVE are the same file");
  if (!output.empty() && SameFile(output, archive)) {
    return parser.Fail("OUTPUT would overwrite ARCHIVE");
  }
  if (output.empty() || SameFile(output, stub)) {
    return ArchiveSession::Attach(stub, archive, keys) ? EXIT_OK : EXIT_FAILURE_WORK;
  }
  return AttachToCopy(stub, archive, output, keys);
}

}  // namespace

QUILLMAR_REGISTER_VERB("attach", "write an archive behind a stub program", RunAttach);

}  // namespace quillmar::cli
