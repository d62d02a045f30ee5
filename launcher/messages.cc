// The launcher's messages. German texts are in the ANSI code page, so the
// umlauts are single bytes (0xE4, 0xF6).
#include "launcher/launcher.h"

namespace quillmar {

const char* MessageText(LauncherMessage message, bool useGerman) {
  switch (message) {
    case LauncherMessage::DEVELOPMENT_BUILD:
      return useGerman ? "Das Programm ist in der IDE nicht lauff\xE4hig!"
                       : "The program does not run under IDE!";
    case LauncherMessage::ARCHIVE_UNREADABLE:
      return useGerman ? "Das Archiv kann nicht ge\xF6"
                         "ffnet werden!"
                       : "The archive cannot be opened!";
    case LauncherMessage::OUT_OF_MEMORY:
      return useGerman ? "Nicht genug Arbeitsspeicher, um das Programm zu entpacken!"
                       : "Not enough memory to unpack the program!";
    case LauncherMessage::START_FAILED:
      break;
  }
  return useGerman ? "Das Programm kann nicht gestartet werden!"
                   : "The program cannot become started!";
}

}  // namespace quillmar
