// Reading the launcher's own settings record (its rules are in
// launcher/settings_format.h, shared with the packing tool), and the language
// choice.
#include <cstring>

#include "launcher/launcher.h"

namespace quillmar {
namespace {

// Country codes whose users get German texts (Germany, Switzerland, Austria,
// Luxembourg): the country decides, not the language of the interface.
constexpr const char* GERMAN_COUNTRY_CODES[] = {"49", "41", "43", "352"};

}  // namespace

char UpperAnsi(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 0x61 && byte <= 0x7A) || byte >= 0xE0) return static_cast<char>(byte - 0x20);
  return c;
}

LaunchSettings ReadLaunchSettings(const volatile char* record, size_t capacity) {
  // Copy the record first: the packing tool patches it in the file, so every
  // byte must really be read from the image.
  char text[LAUNCH_SETTINGS_LENGTH] = {};
  const size_t limit = capacity < LAUNCH_SETTINGS_LENGTH ? capacity : LAUNCH_SETTINGS_LENGTH;
  size_t length = 0;
  while (length < limit && record[length] != '\0') {
    text[length] = record[length];
    ++length;
  }
  return LaunchSettings::DecodeFrom(std::span(text, length));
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
