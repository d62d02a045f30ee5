// Archives through standard input and output. Standard input is copied into
// an unnamed scratch file (LargeInput), which the module opens as
// /proc/self/fd/N. An archive for standard output is written into a private
// scratch folder (mkdtemp, mode 0700, so nobody else can plant or read the
// file), registered with a handler of the fatal signals that empties and
// removes it.
#include "cli/archive_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/archive_format.h"
#include "cli/files.h"
#include "cli/messages.h"

namespace quillmar::cli {
namespace {

// The scratch folder a fatal signal removes, in memory the handler may read:
// empty when there is none.
char pendingFolder[4096];

// Signals whose default is to end the process. Those that a verb has taken
// already (StopOnInterrupt: the verb unwinds and cleans up) keep their
// handler, and so do those the caller set to be ignored.
constexpr int FATAL_SIGNALS[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                                 SIGALRM,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                                 SIGVTALRM, SIGPROF, SIGABRT, SIGSEGV, SIGBUS};

// Empties and removes pendingFolder with system calls alone (no allocation:
// this runs in a signal handler), then ends the process by the signal.
void RemoveFolderAndDie(int signal) {
  if (pendingFolder[0] != '\0') {
    const int folder = ::open(pendingFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      alignas(8) char entries[4096];
      for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
          // struct linux_dirent64: inode, offset, record length, type, name.
          const char* record = entries + at;
          unsigned short length;
          std::memcpy(&length, record + 16, sizeof length);
          const char* name = record + 19;
          if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            ::unlinkat(folder, name, 0);
          }
          at += length;
        }
      }
      ::close(folder);
    }
    ::rmdir(pendingFolder);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void RemoveFolderOnFatalSignals(const std::string& folder) {
  if (folder.size() >= sizeof pendingFolder) return;
  std::memcpy(pendingFolder, folder.c_str(), folder.size() + 1);
  for (const int signal : FATAL_SIGNALS) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    if (old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveFolderAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

// Copies everything from |from| to |to|; false on a read or write error.
bool CopyAll(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += put;
    }
  }
}

}  // namespace

ArchiveStream::~ArchiveStream() {
  RemoveFolder();
}

void ArchiveStream::RemoveFolder() {
  if (folder_.empty()) return;
  // The module may leave its own temporary file beside the archive after a
  // failure; the folder is ours alone, so everything in it goes.
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (const dirent* item = ::readdir(dir)) {
      if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
      ::unlinkat(::dirfd(dir), item->d_name, 0);
    }
    ::closedir(dir);
  }
  ::rmdir(folder_.c_str());
  folder_.clear();
  pendingFolder[0] = '\0';
}

bool ArchiveStream::ForReading(const std::string& given) {
  if (given != STANDARD_STREAM) {
    path_ = given;
    return true;
  }
  streamName_ = "standard input";
  std::string error;
  // No archive reaches the format's size limit: a longer stream is refused
  // once it passes it, not spooled whole.
  if (!input_.Open(STANDARD_STREAM, true, archive_format::FORMAT_SIZE_LIMIT - 1, &error)) {
    if (input_.tooLarge()) {
      Error("standard input holds 2 GiB or more; archives stay below 2 GiB");
    } else {
      Error("cannot read the archive from standard input: %s", error.c_str());
    }
    return false;
  }
  if (input_.size() == 0) {
    Error("standard input is empty: there is no archive to read");
    return false;
  }
  path_ = "/proc/self/fd/" + std::to_string(input_.descriptor());
  if (::access(path_.c_str(), R_OK) != 0) {
    Error("cannot read the archive from standard input: %s is not there (no /proc?)",
          path_.c_str());
    return false;
  }
  return true;
}

bool ArchiveStream::ForWriting(const std::string& given) {
  if (given != STANDARD_STREAM) {
    path_ = given;
    return true;
  }
  streamName_ = "standard output";
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillmar-stream-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    Error("cannot make a scratch folder for '-': %s", std::strerror(errno));
    return false;
  }
  folder_ = pattern;
  path_ = folder_ + "/standard-output.qar";
  RemoveFolderOnFatalSignals(folder_);
  return true;
}

bool ArchiveStream::FinishWriting() {
  if (folder_.empty()) return true;
  // Opened, then unnamed with its folder, before a byte goes out.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  const int openErrno = errno;
  RemoveFolder();
  const bool copied = fd >= 0 && CopyAll(fd, STDOUT_FILENO);
  const int savedErrno = fd >= 0 ? errno : openErrno;
  if (fd >= 0) ::close(fd);
  if (!copied) {
    Error("cannot write the archive to standard output: %s", std::strerror(savedErrno));
    return false;
  }
  return true;
}

}  // namespace quillmar::cli
