# What the 32- and 64-bit mingw-w64 cross builds share; the toolchain file of
# each width sets CMAKE_SYSTEM_PROCESSOR and QUILLMAR_MINGW_PREFIX, then
# includes this.
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model
# lacks. Everything links statically, so no threading DLL ships either way.
set(CMAKE_C_COMPILER ${QUILLMAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMAR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# ctest starts every test binary through Wine (scripts/wine-run sets up a
# private prefix inside the build folder and takes the loader of the
# program's width).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
