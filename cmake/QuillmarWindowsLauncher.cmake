# The Windows launcher inside the host build. `quillmar pack` writes Windows
# launchers by default, so the host build cross-compiles launcher.exe (and the
# Windows example program) from this same source tree with the mingw-w64
# toolchain, places launcher.exe beside the tool, and installs it where the
# installed tool looks for it (<prefix>/lib/quillmar/).
#
# QUILLMAR_WIN32_LAUNCHER is the path of the launcher.exe the build uses
# (the end-to-end tests of the Windows launcher read it). To use a launcher
# built elsewhere instead, configure with -DQUILLMAR_CROSS_BUILD_LAUNCHER=OFF
# -DQUILLMAR_WIN32_LAUNCHER=/path/to/launcher.exe.

find_program(QUILLMAR_MINGW_CXX i686-w64-mingw32-g++-posix)
# Sanitizer builds test the host code again; the Windows launcher is tested in
# the plain host build and the win32 build.
if(QUILLMAR_SANITIZE)
  set(cross_default OFF)
else()
  set(cross_default ON)
endif()
option(QUILLMAR_CROSS_BUILD_LAUNCHER
       "Cross-build the Windows launcher in the host build when mingw-w64 is present"
       ${cross_default})

if(QUILLMAR_CROSS_BUILD_LAUNCHER AND QUILLMAR_MINGW_CXX)
  include(ExternalProject)
  set(QUILLMAR_WIN32_BINARY_DIR ${PROJECT_BINARY_DIR}/win32-launcher)
  set(built_launcher ${QUILLMAR_WIN32_BINARY_DIR}/launcher/launcher.exe)
  set(built_hello ${QUILLMAR_WIN32_BINARY_DIR}/examples/program/hello.exe)
  ExternalProject_Add(quillmar_win32_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QUILLMAR_WIN32_BINARY_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
      -DCMAKE_BUILD_TYPE=MinSizeRel
      -DQUILLMAR_TESTS=OFF
      -DQUILLMAR_BENCH=OFF
      -DQUILLMAR_WERROR=${QUILLMAR_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target launcher hello
    INSTALL_COMMAND ""
    # The inner build decides what is out of date.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${built_launcher} ${built_hello}
    USES_TERMINAL_BUILD ON
  )
  set(QUILLMAR_WIN32_LAUNCHER ${PROJECT_BINARY_DIR}/cli/launcher.exe
      CACHE FILEPATH "The Windows launcher.exe that the tool and the tests use" FORCE)
  # The Windows example program's folder (hello.exe and message.txt).
  set(QUILLMAR_WIN32_EXAMPLE_FOLDER ${QUILLMAR_WIN32_BINARY_DIR}/examples/program
      CACHE INTERNAL "")
  add_custom_command(OUTPUT ${QUILLMAR_WIN32_LAUNCHER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/cli
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${built_launcher} ${QUILLMAR_WIN32_LAUNCHER}
    DEPENDS ${built_launcher} quillmar_win32_build
    COMMENT "Placing launcher.exe beside the tool")
  add_custom_target(quillmar_win32_launcher ALL DEPENDS ${QUILLMAR_WIN32_LAUNCHER})
  install(FILES ${QUILLMAR_WIN32_LAUNCHER} DESTINATION lib/quillmar)
else()
  set(QUILLMAR_WIN32_LAUNCHER "" CACHE FILEPATH
      "The Windows launcher.exe that the tool and the tests use")
  set(QUILLMAR_WIN32_EXAMPLE_FOLDER "" CACHE INTERNAL "")
  if(QUILLMAR_WIN32_LAUNCHER)
    install(FILES ${QUILLMAR_WIN32_LAUNCHER} DESTINATION lib/quillmar)
  else()
    message(STATUS "The Windows launcher is not built (no mingw-w64, or "
                   "QUILLMAR_CROSS_BUILD_LAUNCHER is off); quillmar pack then needs "
                   "--target host or --stub")
  endif()
endif()
