# Compiler settings shared by every project target.

# quillmar_project_target(<target>): the warnings we keep our own code free
# of; errors with QUILLMAR_WERROR.
function(quillmar_project_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QUILLMAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Code that links into the 32-bit Windows launcher must not pull heavy runtime
# parts in: no exceptions and no RTTI there, and every function in a section of
# its own so the linker drops what the launcher never calls. Data stays in one
# section per object: split per variable, this compiler puts zero-filled
# variables into .data sections (file space) instead of .bss, which cost the
# 64-bit launcher a 512-byte sector.
if(WIN32)
  add_compile_options(-fno-exceptions -fno-rtti -ffunction-sections)
  # Code built without exceptions needs no unwind tables; they were a fifth of
  # launcher.exe. Targets that add -fexceptions (the tests) still get theirs.
  add_compile_options(-fno-asynchronous-unwind-tables)
  # x87 and SSE must agree on the cipher's single-precision rounding.
  add_compile_options(-msse2 -mfpmath=sse)
  # Built for size, data keeps the alignment its type asks for: the compiler
  # would align every array of 32 bytes or more to 32 for vector code, and
  # the padding that costs can tip a section of the launcher over a
  # 512-byte sector of its file.
  add_compile_options($<$<CONFIG:MinSizeRel>:-malign-data=abi>)
  # Test code (GoogleTest, the tests and their helpers) needs exceptions and
  # RTTI, and with them the unwind tables left out above: 64-bit code with
  # exceptions but without tables falls back to an unwinder that the static
  # runtime does not have.
  set(QUILLMAR_TEST_CODE_OPTIONS -fexceptions -frtti -fasynchronous-unwind-tables)
endif()

# Programs for this system (the tool, the host launcher and everything else
# the host build makes) get the hardening a distribution gives its own:
# position-independent executables, a read-only relocation table bound at
# start, the stack protector and the checked forms of the C library's string
# and memory functions. Those checks need the optimizer, and the address
# sanitizer replaces the same functions, so Debug and sanitizer builds go
# without them.
if(NOT WIN32)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  if(NOT QUILLMAR_SANITIZE AND NOT QUILLMAR_TSAN AND NOT QUILLMAR_FUZZ)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endif()
