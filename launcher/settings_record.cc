// The launcher's settings record, alone in its section so that the packing
// tool finds its place from the section table and patches the 53 characters
// in the file. Nothing else may live in ".qmset", the section holds exactly
// the record's 54 bytes, and the default text appears nowhere else in the
// launcher.
//
// launcher/launcher.h declares the record; it is not included here, because
// a declaration without the section attribute followed by a definition with
// it is an error for some compilers. The tests check that both agree.

#include "launcher/settings_format.h"

// 53 characters and the zero byte.
static_assert(sizeof(QUILLMAR_RECORD_DEFAULT) == quillmar::settings_format::RECORD_BYTES);

// clang-format off
#ifdef _WIN32
// A PE section made by the compiler is padded to a multiple of four bytes;
// written here with byte alignment ("0") it is exactly 54 bytes long. The
// flags make it initialised ("d"), read-only ("r") data.
#define QUILLMAR_STRINGIFY2(x) #x
#define QUILLMAR_STRINGIFY(x) QUILLMAR_STRINGIFY2(x)
#define QUILLMAR_RECORD_SYMBOL QUILLMAR_STRINGIFY(__USER_LABEL_PREFIX__) "quillmar_launch_settings"
asm(".section " QUILLMAR_RECORD_SECTION ",\"dr0\"\n"
    ".globl " QUILLMAR_RECORD_SYMBOL "\n"
    QUILLMAR_RECORD_SYMBOL ":\n"
    ".ascii \"" QUILLMAR_RECORD_DEFAULT "\\0\"\n"
    ".text\n");
#else
// aligned(1): without it the compiler aligns a 54-byte array to 32 bytes and
// pads the section.
extern "C" __attribute__((section(QUILLMAR_RECORD_SECTION), used, aligned(1))) volatile const char
    quillmar_launch_settings[sizeof(QUILLMAR_RECORD_DEFAULT)] = QUILLMAR_RECORD_DEFAULT;
#endif
// clang-format on
