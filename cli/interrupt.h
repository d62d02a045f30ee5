// Stopping cleanly on Ctrl-C, SIGTERM or SIGHUP. A verb that writes calls
// StopOnInterrupt first; from then on those signals only set a flag, which
// every archive of the verb (ArchiveSession) polls while it writes or
// extracts (it then gives the work up and leaves the old files as they were), and the verb unwinds,
// removing its own temporary files on the way. main turns the failed result
// into "interrupted" and the shell's exit code for the signal.
#pragma once

namespace quillmar::cli {

// Installs the handlers; from then on the flag tells the archives to stop.
void StopOnInterrupt();

// True once one of the signals arrived.
bool Interrupted();

// Forgets a caught signal, so that one process can run the interrupted
// path more than once (tests).
void ForgetInterrupt();

// Prints "quillmar: error: interrupted" and returns 128 + the signal's
// number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
int ReportInterrupted();

}  // namespace quillmar::cli
