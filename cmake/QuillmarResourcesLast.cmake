# quillmar_resources_last(<target>): links the Windows executable <target>
# with the linker's own default script, changed in one place: the resource
# section (.rsrc) comes after the base relocations (.reloc), so that it is
# the last section of the image, in the file and in memory. `quillmar pack`
# then grows it in place (a program's icon and version resource) without
# moving any other section. The script is the linker's, read from
# `ld --verbose` at configure time, so it follows the installed toolchain.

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
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources-last.ld)
  file(WRITE ${file} "${script}")
  target_link_options(${target} PRIVATE -Wl,-T,${file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()
