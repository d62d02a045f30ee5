/* The program the end-to-end tests pack behind the Windows launcher. It
 * appends one line to the file named by QUILLMAR_PROBE_LOG: a marker, the
 * folder it was started in and its command line, so the test can tell where
 * the launcher ran it and with what. QUILLMAR_PROBE_SLEEP_MS keeps it running
 * for a while (to test a second launcher started meanwhile). It leaves a
 * read-only file "probe-output.txt" in its folder. It ends with
 * exit code 7, which the launcher must not pass on. */
#include <windows.h>

static void AppendLine(const char* path, const char* line) {
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE) return;
  WriteFile(file, line, lstrlenA(line), &written, NULL);
  CloseHandle(file);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  char log[MAX_PATH];
  char folder[MAX_PATH];
  char line[1100]; /* wsprintfA writes at most 1024 */
  char sleep[32];
  (void)instance, (void)previous, (void)arguments, (void)show;
  if (GetEnvironmentVariableA("QUILLMAR_PROBE_LOG", log, sizeof log) == 0) return 3;
  if (GetCurrentDirectoryA(sizeof folder, folder) == 0) folder[0] = '\0';
  wsprintfA(line, "hello-probe-ran cwd=%s cmd=%s\n", folder, GetCommandLineA());
  AppendLine(log, line);
  /* Output of the program's own, read-only: the delete switch must remove it. */
  {
    HANDLE output = CreateFileA("probe-output.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_READONLY, NULL);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  }
  if (GetEnvironmentVariableA("QUILLMAR_PROBE_SLEEP_MS", sleep, sizeof sleep) > 0) {
    int ms = 0;
    const char* c;
    for (c = sleep; *c >= '0' && *c <= '9'; ++c) ms = ms * 10 + (*c - '0');
    Sleep((DWORD)ms);
    AppendLine(log, "hello-probe-done\n");
  }
  return 7;
}
