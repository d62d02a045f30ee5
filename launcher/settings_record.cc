// The launcher's settings record, alone in its section so that the packing
// tool finds its place from the section table and patches the 53 characters
// in the file. Nothing else may live in ".qmset", and the default text must
// appear nowhere else in the launcher.
#include "launcher/launcher.h"

extern "C" __attribute__((section(".qmset"), used)) volatile const char
    quillmar_launch_settings[quillmar::LAUNCH_SETTINGS_LENGTH + 1] =
        "Tolvaspin.exe                                     nnn";

static_assert(sizeof(quillmar_launch_settings) == quillmar::LAUNCH_SETTINGS_LENGTH + 1);
