# The Windows launchers inside the host build. `quillmar pack` writes Windows
# launchers by default, so the host build cross-compiles both from this same
# source tree with the mingw-w64 toolchains: the 32-bit launcher.exe (the
# default target) and the 64-bit launcher64.exe (--target win64, for
# machines that run no 32-bit programs), each with the Windows example
# program of its width. It places them beside the tool and installs them
# where the installed tool looks for them (<prefix>/lib/quillmar/).
#
# QUILLMAR_WIN32_LAUNCHER and QUILLMAR_WIN64_LAUNCHER are the paths of the
# launchers the build uses (the end-to-end tests read them), and
# QUILLMAR_WIN32_EXAMPLE_FOLDER / QUILLMAR_WIN64_EXAMPLE_FOLDER the folders
# of the example program of each width. To use launchers built elsewhere
# instead, configure with -DQUILLMAR_CROSS_BUILD_LAUNCHER=OFF and give the
# launcher paths.

# Sanitizer builds test the host code again; the Windows launchers are tested
# in the plain host build and the win32 and win64 builds.
if(QUILLMAR_SANITIZE)
  set(cross_default OFF)
else()
  set(cross_default ON)
endif()
option(QUILLMAR_CROSS_BUILD_LAUNCHER
       "Cross-build the Windows launchers in the host build when mingw-w64 is present"
       ${cross_default})

# quillmar_windows_launcher(<width> <mingw prefix> <launcher file name>)
function(quillmar_windows_launcher width prefix fileName)
  set(launcherVariable QUILLMAR_WIN${width}_LAUNCHER)
  set(exampleVariable QUILLMAR_WIN${width}_EXAMPLE_FOLDER)
  find_program(QUILLMAR_MINGW${width}_CXX ${prefix}-g++-posix)
  if(NOT QUILLMAR_CROSS_BUILD_LAUNCHER OR NOT QUILLMAR_MINGW${width}_CXX)
    set(${launcherVariable} "" CACHE FILEPATH
        "The ${width}-bit Windows launcher that the tool and the tests use")
    set(${exampleVariable} "" CACHE INTERNAL "")
    if(${launcherVariable})
      install(FILES ${${launcherVariable}} DESTINATION lib/quillmar RENAME ${fileName})
    else()
      message(STATUS "The ${width}-bit Windows launcher is not built (no ${prefix}-g++-posix, "
                     "or QUILLMAR_CROSS_BUILD_LAUNCHER is off); quillmar pack then needs "
                     "another --target or --stub")
    endif()
    return()
  endif()

  include(ExternalProject)
  set(binaryDir ${PROJECT_BINARY_DIR}/win${width}-launcher)
  set(builtLauncher ${binaryDir}/launcher/launcher.exe)
  set(builtHello ${binaryDir}/examples/program/hello.exe)
  ExternalProject_Add(quillmar_win${width}_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binaryDir}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${prefix}.cmake
      -DCMAKE_BUILD_TYPE=MinSizeRel
      -DQUILLMAR_TESTS=OFF
      -DQUILLMAR_BENCH=OFF
      -DQUILLMAR_WERROR=${QUILLMAR_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target launcher hello
    INSTALL_COMMAND ""
    # The inner build decides what is out of date.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${builtLauncher} ${builtHello}
    USES_TERMINAL_BUILD ON
  )
  set(placed ${PROJECT_BINARY_DIR}/cli/${fileName})
  set(${launcherVariable} ${placed} CACHE FILEPATH
      "The ${width}-bit Windows launcher that the tool and the tests use" FORCE)
  # The Windows example program's folder (hello.exe and message.txt).
  set(${exampleVariable} ${binaryDir}/examples/program CACHE INTERNAL "")
  add_custom_command(OUTPUT ${placed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/cli
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${builtLauncher} ${placed}
    DEPENDS ${builtLauncher} quillmar_win${width}_build
    COMMENT "Placing ${fileName} beside the tool")
  add_custom_target(quillmar_win${width}_launcher ALL DEPENDS ${placed})
  install(FILES ${placed} DESTINATION lib/quillmar)
endfunction()

quillmar_windows_launcher(32 i686-w64-mingw32 launcher.exe)
quillmar_windows_launcher(64 x86_64-w64-mingw32 launcher64.exe)
