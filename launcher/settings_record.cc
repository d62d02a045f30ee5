// The launcher's settings record and the archive digest record behind it,
// alone in their section so that the packing tool finds their place from the
// section table and patches them in the file. Nothing else may live in
// ".qmset", the section holds exactly the records' 86 bytes (the digest all
// zero: none), and the default text appears nowhere else in the launcher.
//
// launcher/launcher.h declares the record; it is not included here, because
// a declaration without the section attribute followed by a definition with
// it is an error for some compilers. The tests check that both agree.

#include "launcher/settings_format.h"

// 53 characters and the zero byte, then the 32 bytes of the digest.
static_assert(sizeof(QUILLMAR_RECORD_DEFAULT) == quillmar::settings_format::RECORD_BYTES);
static_assert(quillmar::settings_format::RECORD_SECTION_BYTES ==
              sizeof(QUILLMAR_RECORD_DEFAULT) + 32);

// clang-format off
#ifdef _WIN32
// A PE section made by the compiler is padded to a multiple of four bytes;
// written here with byte alignment ("0") it is exactly 86 bytes long. The
// flags make it initialised ("d"), read-only ("r") data.
#define QUILLMAR_STRINGIFY2(x) #x
#define QUILLMAR_STRINGIFY(x) QUILLMAR_STRINGIFY2(x)
#define QUILLMAR_RECORD_SYMBOL QUILLMAR_STRINGIFY(__USER_LABEL_PREFIX__) "quillmar_launch_settings"
asm(".section " QUILLMAR_RECORD_SECTION ",\"dr0\"\n"
    ".globl " QUILLMAR_RECORD_SYMBOL "\n"
    QUILLMAR_RECORD_SYMBOL ":\n"
    ".ascii \"" QUILLMAR_RECORD_DEFAULT "\\0\"\n"
    ".zero 32\n"
    ".text\n");
#else
// aligned(1): without it the compiler aligns an 86-byte array to 32 bytes and
// pads the section. The digest's bytes are the array's zero-filled rest.
extern "C" __attribute__((section(QUILLMAR_RECORD_SECTION), used, aligned(1))) volatile const char
    quillmar_launch_settings[quillmar::settings_format::RECORD_SECTION_BYTES] =
        QUILLMAR_RECORD_DEFAULT;
#endif
// clang-format on
