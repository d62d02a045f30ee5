# quillmar_resources_last(<target>): links the Windows executable <target>
# with the linker's own default script, changed in a few places:
#  - the resource section (.rsrc) comes after the base relocations (.reloc),
#    so that it is the last section of the image, in the file and in memory.
#    `quillmar pack` then grows it in place (a program's icon and version
#    resource) without moving any other section;
#  - the runtime's small writable sections (.tls, .CRT) go into .data: each
#    section costs at least one 512-byte sector of the file, and these hold a
#    few dozen bytes. The TLS template stays at the start of its output
#    section, where section-relative TLS offsets expect it;
#  - the unwind tables (.eh_frame, and the 64-bit function table .pdata with
#    its unwind codes .xdata) are dropped: the program has no unwinder, no
#    exceptions and no handlers, and with its own entry
#    (launcher/main_win32.cc) none of the C runtime's start-up objects that
#    register them. The few that the runtime's objects bring (a handful of
#    functions) took a 512-byte sector each.
# The script is the linker's, read from `ld --verbose` at configure time, so
# it follows the installed toolchain; a rule that is not found stops the
# configure step instead of linking a differently laid-out launcher.

function(quillmar_resources_last target)
  find_program(QUILLMAR_MINGW_LD NAMES ${QUILLMAR_MINGW_PREFIX}-ld REQUIRED)
  execute_process(COMMAND ${QUILLMAR_MINGW_LD} --verbose
                  OUTPUT_VARIABLE verbose RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${QUILLMAR_MINGW_LD} --verbose failed")
  endif()
  # The script is printed between two lines of '=' signs.
  string(REGEX MATCH "\n=+\n" rule "${verbose}")
  string(FIND "${verbose}" "${rule}" first)
  string(FIND "${verbose}" "${rule}" last REVERSE)
  string(LENGTH "${rule}" ruleLength)
  math(EXPR begin "${first} + ${ruleLength}")
  math(EXPR length "${last} - ${begin} + 1")
  string(SUBSTRING "${verbose}" ${begin} ${length} script)
  string(REGEX MATCH "  \\.rsrc [^\n]*\n  {\n[^}]*}\n" rsrc "${script}")
  string(REGEX MATCH "  \\.reloc [^\n]*\n  {\n[^}]*}\n" reloc "${script}")
  if(NOT rsrc OR NOT reloc)
    message(FATAL_ERROR "The linker's script has no .rsrc or .reloc block to reorder")
  endif()
  string(REPLACE "${rsrc}" "" script "${script}")
  string(REPLACE "${reloc}" "${reloc}${rsrc}" script "${script}")

  # .tls and .CRT into .data: their bodies (the text between the braces)
  # move, the blocks go.
  string(REGEX MATCH "  \\.tls [^\n]*\n  {\n([^}]*)}\n" tls "${script}")
  set(tlsBody "${CMAKE_MATCH_1}")
  string(REGEX MATCH "  \\.CRT [^\n]*\n  {\n([^}]*)}\n" crt "${script}")
  set(crtBody "${CMAKE_MATCH_1}")
  string(REGEX MATCH "  \\.data [^\n]*\n  {\n" dataStart "${script}")
  string(REGEX MATCH "\n    \\*\\(\\.data_cygwin_nocopy\\)\n  }\n" dataEnd "${script}")
  if(NOT tls OR NOT crt OR NOT dataStart OR NOT dataEnd)
    message(FATAL_ERROR "The linker's script has no .tls, .CRT or .data block to merge")
  endif()
  string(REPLACE "${tls}" "" script "${script}")
  string(REPLACE "${crt}" "" script "${script}")
  string(REPLACE "${dataStart}" "${dataStart}${tlsBody}" script "${script}")
  # Groups the script does not name (tlssup's .CRT$XD*, say) would otherwise
  # make a .CRT section of their own again; each group stays sorted by name.
  string(REPLACE "${dataEnd}" "\n${crtBody}    KEEP (*(SORT(.CRT$*)))\n${dataEnd}" script
         "${script}")

  string(REGEX MATCH "  \\.eh_frame [^\n]*\n  {\n[^}]*}\n" ehFrame "${script}")
  if(NOT ehFrame)
    message(FATAL_ERROR "The linker's script has no .eh_frame block to drop")
  endif()
  # Sections that a width does not have (.xdata on 32 bits) are not asked for.
  set(discarded "    *(.eh_frame*)\n")
  foreach(unwind pdata xdata)
    string(REGEX MATCH "  \\.${unwind} [^\n]*\n  {\n[^}]*}\n" block "${script}")
    if(block)
      string(REPLACE "${block}" "" script "${script}")
      string(APPEND discarded "    *(.${unwind}*)\n")
    endif()
  endforeach()
  string(REPLACE "${ehFrame}" "  /DISCARD/ :\n  {\n${discarded}  }\n" script "${script}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources-last.ld)
  file(WRITE ${file} "${script}")
  target_link_options(${target} PRIVATE -Wl,-T,${file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()
