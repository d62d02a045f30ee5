// The example program that `quillmar pack` turns into a launcher: it greets,
// says which folder it was started in (the launcher's working folder) and
// prints message.txt, the data file packed beside it, to show that the rest of
// the folder was extracted with it.
//
// A Windows console program started from the launcher (a GUI program) gets a
// console of its own, so its output may never reach the terminal that started
// the launcher. When QUILLMAR_HELLO_LOG names a file, every line also goes
// there, which is how the demo and the tests read what it printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#define GetFolder _getcwd
#else
#include <unistd.h>
#define GetFolder getcwd
#endif

namespace {

std::FILE* logFile = nullptr;

void Say(const char* text) {
  std::fputs(text, stdout);
  if (logFile != nullptr) std::fputs(text, logFile);
}

}  // namespace

int main() {
  char folder[4096];
  char line[4200];
  const char* logPath = getenv("QUILLMAR_HELLO_LOG");
  std::FILE* message;

  if (logPath != nullptr && logPath[0] != '\0') logFile = fopen(logPath, "a");
  Say("Hello from a packed program!\n");
  if (GetFolder(folder, sizeof folder) == nullptr) strcpy(folder, "(unknown)");
  snprintf(line, sizeof line, "I run in: %s\n", folder);
  Say(line);

  message = fopen("message.txt", "r");
  if (message == nullptr) {
    Say("message.txt is missing beside me\n");
  } else {
    while (fgets(line, sizeof line, message) != nullptr) {
      Say("message.txt: ");
      Say(line);
      if (strchr(line, '\n') == nullptr) Say("\n");
    }
    fclose(message);
  }
  fflush(stdout);
  if (logFile != nullptr) fclose(logFile);
  return 0;
}
