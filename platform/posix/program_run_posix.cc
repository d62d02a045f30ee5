// The host launcher's program start: fork, exec, wait, with the signal
// handling of a process that stands in for another. The launcher must live on
// after the program to clean up, so it neither dies of the signals meant for
// the program nor swallows them: a signal from the terminal already went to
// the whole foreground process group (the program included), and one sent to
// the launcher alone by another process (kill, a service manager, a
// container runtime) is passed on. Besides the signals that end a command,
// that covers those a program is told things with: SIGUSR1 and SIGUSR2 (a
// reload, a log reopened), SIGWINCH (a new window size) and SIGCONT.
#include "platform/posix/program_run_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quillmar {
namespace {

constexpr int PASSED_ON_SIGNALS[] = {SIGINT,  SIGQUIT, SIGTERM,  SIGHUP,
                                     SIGUSR1, SIGUSR2, SIGWINCH, SIGCONT};
constexpr size_t SIGNAL_COUNT = sizeof PASSED_ON_SIGNALS / sizeof PASSED_ON_SIGNALS[0];

volatile sig_atomic_t runningChild = 0;

void PassOn(int signal, siginfo_t* info, void*) {
  // si_code > 0 means the kernel sent it (a terminal's Ctrl-C goes to the
  // whole foreground group); <= 0 means a process sent it to us alone.
  const pid_t child = runningChild;
  if (child > 0 && info != nullptr && info->si_code <= 0) kill(child, signal);
}

// The launcher's handlers while the program runs, and the dispositions that
// were there before.
class SignalsPassedOn {
 public:
  SignalsPassedOn() {
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
      sigaction(PASSED_ON_SIGNALS[i], nullptr, &old_[i]);
      // One that the caller ignores stays ignored, for the program too.
      if (old_[i].sa_handler == SIG_IGN) continue;
      struct sigaction passOn {};
      passOn.sa_sigaction = PassOn;
      passOn.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&passOn.sa_mask);
      sigaction(PASSED_ON_SIGNALS[i], &passOn, nullptr);
    }
  }
  ~SignalsPassedOn() {
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) sigaction(PASSED_ON_SIGNALS[i], &old_[i], nullptr);
  }
  SignalsPassedOn(const SignalsPassedOn&) = delete;
  SignalsPassedOn& operator=(const SignalsPassedOn&) = delete;

  // In the child before exec: the defaults back where we set handlers.
  void RestoreInChild() const {
    for (size_t i = 0; i < SIGNAL_COUNT; ++i) sigaction(PASSED_ON_SIGNALS[i], &old_[i], nullptr);
  }

 private:
  struct sigaction old_[SIGNAL_COUNT] {};
};

std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
          text[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
  return result;
}

// Whether |path| names the file open as |fd|.
bool NamesTheOpenFile(const char* path, int fd) {
  struct stat named {
  }, open{};
  return stat(path, &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// Whether the open file begins with "#!": a script, which its interpreter
// reads by name.
bool IsScript(int fd) {
  char start[2] = {};
  return pread(fd, start, sizeof start, 0) == 2 && start[0] == '#' && start[1] == '!';
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramRunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::pair<std::string, std::string>>& environment,
                            const char* folder, int programFd) {
  ProgramRunResult result;
  const bool byName = programFd < 0 || IsScript(programFd);
  // Everything the child needs is built before the fork.
  std::vector<std::string> argvTexts;
  argvTexts.push_back(program);
  argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = Pointers(argvTexts);
  std::vector<std::string> shellTexts = {"sh"};
  shellTexts.insert(shellTexts.end(), argvTexts.begin(), argvTexts.end());
  std::vector<char*> shellArgv = Pointers(shellTexts);
  std::vector<std::string> envTexts = EnvironmentWith(environment);
  std::vector<char*> envp = Pointers(envTexts);

  // The child reports a failed start through this pipe; a successful exec
  // closes it without a word.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  SignalsPassedOn signals;
  // Held back across the fork, so none arrives before the parent knows whom
  // to pass it to, or in the child before its own dispositions are back.
  sigset_t passedOn, before;
  sigemptyset(&passedOn);
  for (const int signal : PASSED_ON_SIGNALS) sigaddset(&passedOn, signal);
  sigprocmask(SIG_BLOCK, &passedOn, &before);
  const pid_t child = fork();
  if (child == 0) {
    signals.RestoreInChild();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(report[0]);
    int error = 0;
    if (folder != nullptr && chdir(folder) != 0) {
      error = errno;
    } else {
      if (!byName) {
        fexecve(programFd, argv.data(), envp.data());
        error = errno;
      }
      // What reads the file by name runs only while the name is that file's.
      if (byName || error == ENOEXEC) {
        if (programFd >= 0 && !NamesTheOpenFile(program.c_str(), programFd)) {
          error = ESTALE;
        } else {
          if (byName) {
            execve(program.c_str(), argv.data(), envp.data());
            error = errno;
          }
          if (error == ENOEXEC) {
            execve("/bin/sh", shellArgv.data(), envp.data());
            error = errno;
          }
        }
      }
    }
    [[maybe_unused]] const ssize_t ignored = write(report[1], &error, sizeof error);
    _exit(127);
  }
  const int forkError = errno;
  if (child > 0) runningChild = child;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  if (child < 0) {
    result.error = forkError;
    close(report[0]);
    return result;
  }
  int error = 0;
  ssize_t got;
  do got = read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  runningChild = 0;
  if (got != 0) {
    result.error = got == static_cast<ssize_t>(sizeof error) ? error : EIO;
    return result;
  }
  result.started = true;
  result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}

}  // namespace quillmar
