# Unit tests: one GoogleTest binary per module, registered with CTest. On the
# host GoogleTest comes from the system; in the Windows cross build it is built
# from Debian's sources (/usr/src/googletest) and the tests run under Wine.

enable_testing()
if(NOT QUILLMAR_TESTS)
  # Builds without unit tests (the fuzz build) still register other tests.
  function(quillmar_add_test name)
  endfunction()
  return()
endif()

if(WIN32)
  set(QUILLMAR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest itself needs exceptions and RTTI.
  add_subdirectory(${QUILLMAR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE ${QUILLMAR_TEST_CODE_OPTIONS} -w)
  endforeach()
  set(QUILLMAR_GTEST_LIBS gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(QUILLMAR_GTEST_LIBS GTest::gtest GTest::gtest_main)
endif()

# quillmar_add_test(<name> SOURCES <files...> LIBS <libs...>)
function(quillmar_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${QUILLMAR_GTEST_LIBS})
  quillmar_project_target(${name})
  if(WIN32)
    # Tests use the full library; only the launcher is built lean.
    target_compile_options(${name} PRIVATE ${QUILLMAR_TEST_CODE_OPTIONS})
    target_link_options(${name} PRIVATE -static)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
  if(WIN32)
    # scripts/wine-run exits 77, saying why, where Wine cannot run programs
    # of this build's width.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
