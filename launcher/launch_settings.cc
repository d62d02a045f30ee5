// Reading the settings record, and the language choice.
#include <cstring>

#include "launcher/launcher.h"

namespace quillmar {
namespace {

// Country codes whose users get German texts (Germany, Switzerland, Austria,
// Luxembourg): the country decides, not the language of the interface.
constexpr const char* GERMAN_COUNTRY_CODES[] = {"49", "41", "43", "352"};

bool IsYes(char flag) {
  return LowerAnsi(flag) == FLAG_YES;
}

}  // namespace

char LowerAnsi(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 0x41 && byte <= 0x5A) || (byte >= 0xC0 && byte <= 0xDE)) {
    return static_cast<char>(byte + 0x20);
  }
  return c;
}

char UpperAnsi(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 0x61 && byte <= 0x7A) || byte >= 0xE0) return static_cast<char>(byte - 0x20);
  return c;
}

LaunchSettings ReadLaunchSettings(const volatile char* record, size_t capacity) {
  // Copy the record first: the packing tool patches it in the file, so every
  // byte must really be read from the image.
  char text[LAUNCH_SETTINGS_LENGTH + 1] = {};
  const size_t limit = capacity < LAUNCH_SETTINGS_LENGTH ? capacity : LAUNCH_SETTINGS_LENGTH;
  size_t length = 0;
  while (length < limit && record[length] != '\0') {
    text[length] = record[length];
    ++length;
  }

  LaunchSettings settings;
  size_t nameLength = length < NAME_FIELD_LENGTH ? length : NAME_FIELD_LENGTH;
  while (nameLength > 0 && text[nameLength - 1] == ' ') --nameLength;
  std::memcpy(settings.programName, text, nameLength);
  settings.programName[nameLength] = '\0';

  // Positions 51 to 53; text[] is zero beyond |length|, which reads as no.
  settings.showSplash = IsYes(text[NAME_FIELD_LENGTH]);
  settings.largeSplash = IsYes(text[NAME_FIELD_LENGTH + 1]);
  settings.deleteAfterRun = IsYes(text[NAME_FIELD_LENGTH + 2]);
  return settings;
}

LaunchSettings ReadLaunchSettings() {
  return ReadLaunchSettings(quillmar_launch_settings, sizeof quillmar_launch_settings);
}

bool ChooseLanguage(LauncherHost& host) {
  char code[HOST_COUNTRY_BUFFER];
  std::memset(code, ' ', sizeof code);
  code[sizeof code - 1] = '\0';
  host.GetUserCountryCode(code);
  code[sizeof code - 1] = '\0';
  for (const char* german : GERMAN_COUNTRY_CODES) {
    if (std::strcmp(code, german) == 0) return true;
  }
  return false;
}

}  // namespace quillmar
