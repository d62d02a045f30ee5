// The example program that `quillmar pack` turns into a launcher: it greets,
// says which folder it was started in, greets each of its arguments, and
// prints message.txt, the data file packed beside it, to show that the rest of
// the folder was extracted with it. It finds that file in the folder the host
// launcher names in QUILLMAR_WORKING_FOLDER, else in its current folder (the
// Windows launcher starts it in its working folder). Its exit status is 0, or
// 1 when message.txt is missing.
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

int main(int argc, char** argv) {
  char folder[4096];
  char line[4200];
  const char* logPath = getenv("QUILLMAR_HELLO_LOG");
  std::FILE* message;

  if (logPath != nullptr && logPath[0] != '\0') logFile = fopen(logPath, "a");
  Say("Hello from a packed program!\n");
  if (GetFolder(folder, sizeof folder) == nullptr) strcpy(folder, "(unknown)");
  snprintf(line, sizeof line, "I run in: %s\n", folder);
  Say(line);
  for (int i = 1; i < argc; ++i) {
    snprintf(line, sizeof line, "Hello, %s!\n", argv[i]);
    Say(line);
  }

  const char* ownFolder = getenv("QUILLMAR_WORKING_FOLDER");
  if (ownFolder != nullptr && ownFolder[0] != '\0') {
    snprintf(line, sizeof line, "%s/message.txt", ownFolder);
  } else {
    strcpy(line, "message.txt");
  }
  message = fopen(line, "r");
  const bool found = message != nullptr;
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
  return found ? 0 : 1;
}
