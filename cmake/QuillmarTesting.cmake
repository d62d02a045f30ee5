# Unit tests: one GoogleTest binary per module, registered with CTest. On the
# host GoogleTest comes from the system; in the Windows cross build it is built
# from Debian's sources (/usr/src/googletest) and the tests run under Wine.

enable_testing()

# The sanitizer runtimes end a faulting program with status 1 by default: the
# tool's own "the work failed", which many tests expect. With these options a
# memory error or leak ends it with 86, undefined behaviour with 87, and a
# test that waits for a refusal sees a fault instead. (The runtimes of one
# program share a single exit status setting: whichever parses its options
# last sets it for all, so a fault may show either number, never 1.)
# In the ThreadSanitizer build a data race ends the program at its first
# report with 88.
if(QUILLMAR_TSAN)
  set(QUILLMAR_SANITIZER_ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=88:allocator_may_return_null=1")
else()
  set(QUILLMAR_SANITIZER_ENVIRONMENT
      "ASAN_OPTIONS=exitcode=86:detect_leaks=1:abort_on_error=0"
      "LSAN_OPTIONS=exitcode=86"
      "UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1")
endif()

# quillmar_sanitizer_environment(): in the sanitizer builds, every test of the
# current directory (those registered after this call too) runs with
# QUILLMAR_SANITIZER_ENVIRONMENT, as do the programs it starts.
function(quillmar_sanitizer_environment)
  get_directory_property(scheduled QUILLMAR_SANITIZER_ENVIRONMENT_SCHEDULED)
  if(NOT (QUILLMAR_SANITIZE OR QUILLMAR_TSAN) OR scheduled)
    return()
  endif()
  set_directory_properties(PROPERTIES QUILLMAR_SANITIZER_ENVIRONMENT_SCHEDULED ON)
  cmake_language(DEFER CALL quillmar_apply_sanitizer_environment)
endfunction()

function(quillmar_apply_sanitizer_environment)
  get_directory_property(tests TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT ${QUILLMAR_SANITIZER_ENVIRONMENT})
  endif()
endfunction()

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

# quillmar_add_test(<name> [END_TO_END] SOURCES <files...> LIBS <libs...>): a
# module's unit tests carry the label "unit", which the build checks of every
# build type and compiler run (ctest -L unit); END_TO_END tests, which run
# the built tool, carry "e2e" instead and run in the main builds only.
function(quillmar_add_test name)
  cmake_parse_arguments(ARG "END_TO_END" "" "SOURCES;LIBS" ${ARGN})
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
  if(ARG_END_TO_END)
    set_tests_properties(${name} PROPERTIES LABELS e2e)
  else()
    set_tests_properties(${name} PROPERTIES LABELS unit)
  endif()
  if(WIN32)
    # scripts/wine-run exits 77, saying why, where Wine cannot run programs
    # of this build's width.
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  quillmar_sanitizer_environment()
endfunction()
