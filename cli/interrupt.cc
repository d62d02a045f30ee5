// Ctrl-C and SIGTERM during long work: the signal only sets a flag, and the work
// looks at it between reads and writes, so an interrupted verb can clean up.
#include "cli/interrupt.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

#include "cli/messages.h"

namespace quillmar::cli {
namespace {

volatile std::sig_atomic_t caughtSignal = 0;

void OnSignal(int signal) {
  if (caughtSignal == 0) caughtSignal = signal;
}

}  // namespace

void StopOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Reads and writes in progress finish; the flag is looked at between them.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool Interrupted() {
  return caughtSignal != 0;
}

void ForgetInterrupt() {
  caughtSignal = 0;
}

int ReportInterrupted() {
  Error("interrupted");
  return 128 + caughtSignal;
}

}  // namespace quillmar::cli
