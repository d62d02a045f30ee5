# Installs one text file compressed as Debian wants it (gzip -9n: the
# smallest, with no name or time in the header, so the package is the same
# on every build), with @QUILLMAR_PREFIX@ in it replaced by the prefix it is
# installed under, which only the install step knows (a package installs
# under /usr, `cmake --install --prefix ~/.local` elsewhere).
# Set before including: QUILLMAR_COMPRESS_SOURCE (the file),
# QUILLMAR_COMPRESS_DESTINATION (a folder below the prefix) and
# QUILLMAR_COMPRESS_NAME (the installed name, without ".gz").
file(READ "${QUILLMAR_COMPRESS_SOURCE}" text)
string(REPLACE "@QUILLMAR_PREFIX@" "${CMAKE_INSTALL_PREFIX}" text "${text}")
get_filename_component(staging "${QUILLMAR_COMPRESS_SOURCE}" DIRECTORY)
set(staged "${staging}/install-staging/${QUILLMAR_COMPRESS_NAME}")
file(WRITE "${staged}" "${text}")
execute_process(COMMAND gzip -9nf "${staged}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress ${staged}")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUILLMAR_COMPRESS_DESTINATION}"
     TYPE FILE FILES "${staged}.gz")
