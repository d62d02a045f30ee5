/* A small C program for the host launcher's end-to-end test: it writes what
 * it was started with to the file named by $PROBE_OUT (each argument in
 * brackets on its own line, then its current folder, argv[0] and the
 * launcher's variables), copies standard input to standard output when
 * $PROBE_COPY_STDIN is set, and exits with $PROBE_EXIT (default 0), or waits
 * for SIGTERM when $PROBE_EXIT is "wait". With $PROBE_SIGNALS set, it writes
 * "pid N" to that file, then the name of each SIGUSR1, SIGUSR2, SIGWINCH and
 * SIGCONT it gets, a line each, as it gets them. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int signalLog = -1;

static void Record(int number) {
  const char* name = number == SIGUSR1    ? "USR1\n"
                     : number == SIGUSR2  ? "USR2\n"
                     : number == SIGWINCH ? "WINCH\n"
                                          : "CONT\n";
  /* write(2) is safe in a handler; a short log line is written whole. */
  if (write(signalLog, name, strlen(name)) < 0) _exit(99);
}

static void Show(FILE* out, const char* label, const char* value) {
  fprintf(out, "%s: %s\n", label, value ? value : "(unset)");
}

int main(int argc, char** argv) {
  /* Before anything shows that it runs, so no signal comes too early. */
  const char* signalPath = getenv("PROBE_SIGNALS");
  if (signalPath) {
    signalLog = open(signalPath, O_WRONLY | O_CREAT | O_APPEND, 0600);
    /* The first line names the program, for a test to end it when the
       launcher is gone. */
    dprintf(signalLog, "pid %ld\n", (long)getpid());
    const int recorded[] = {SIGUSR1, SIGUSR2, SIGWINCH, SIGCONT};
    for (size_t i = 0; i < sizeof recorded / sizeof recorded[0]; ++i) signal(recorded[i], Record);
  }
  const char* outPath = getenv("PROBE_OUT");
  FILE* out = outPath ? fopen(outPath, "w") : NULL;
  if (out) {
    for (int i = 1; i < argc; ++i) fprintf(out, "[%s]\n", argv[i]);
    char folder[4096];
    Show(out, "cwd", getcwd(folder, sizeof folder));
    Show(out, "argv0", argv[0]);
    Show(out, "working", getenv("QUILLMAR_WORKING_FOLDER"));
    Show(out, "launcher", getenv("QUILLMAR_LAUNCHER"));
    fclose(out);
  }
  if (getenv("PROBE_COPY_STDIN")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, got, stdout);
  }
  const char* exitText = getenv("PROBE_EXIT");
  if (exitText && strcmp(exitText, "wait") == 0) {
    /* Until a signal ends it; the default action of SIGTERM does. */
    for (;;) pause();
  }
  return exitText ? atoi(exitText) : 0;
}
