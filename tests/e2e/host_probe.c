/* A small C program for the host launcher's end-to-end test: it writes what
 * it was started with to the file named by $PROBE_OUT (each argument in
 * brackets on its own line, then its current folder, argv[0] and the
 * launcher's variables), copies standard input to standard output when
 * $PROBE_COPY_STDIN is set, and exits with $PROBE_EXIT (default 0), or waits
 * for SIGTERM when $PROBE_EXIT is "wait". */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Show(FILE* out, const char* label, const char* value) {
  fprintf(out, "%s: %s\n", label, value ? value : "(unset)");
}

int main(int argc, char** argv) {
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
