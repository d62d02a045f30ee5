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

# quillmar_add_skipped_test(<name> <category> <reason>): registers <name> as
# a test that reports itself skipped, saying <reason>, or failed where
# QUILLMAR_REQUIRE names <category> (scripts/skip-lib.sh): the test whose
# needs were missing when this build was configured, so that it shows in
# every run instead of vanishing.
function(quillmar_add_skipped_test name category reason)
  add_test(NAME ${name}
    COMMAND sh -c ". \"$0\" && skip \"$1\" \"$2\"" ${PROJECT_SOURCE_DIR}/scripts/skip-lib.sh
            ${category} ${reason})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

if(NOT QUILLMAR_TESTS)
  # Builds without unit tests (the fuzz build) still register other tests.
  function(quillmar_add_test name)
  endfunction()
  function(quillmar_test_cases_apart)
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
  target_compile_options(gtest PRIVATE ${QUILLMAR_TEST_CODE_OPTIONS} -w)
  set(QUILLMAR_GTEST_LIBS gtest)
else()
  find_package(GTest REQUIRED)
  set(QUILLMAR_GTEST_LIBS GTest::gtest)
endif()

# The main of every test program: a run with a skipped case ends with 77,
# which CTest reports as skipped (tests/test_main.cc).
add_library(quillmar_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/test_main.cc)
target_link_libraries(quillmar_test_main PUBLIC ${QUILLMAR_GTEST_LIBS})
target_include_directories(quillmar_test_main PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(quillmar_test_main PRIVATE ${QUILLMAR_TEST_CODE_OPTIONS})
quillmar_project_target(quillmar_test_main)

# quillmar_add_test(<name> [END_TO_END] SOURCES <files...> LIBS <libs...>): a
# module's unit tests carry the label "unit", which the build checks of every
# build type and compiler run (ctest -L unit); END_TO_END tests, which run
# the built tool, carry "e2e" instead and run in the main builds only.
function(quillmar_add_test name)
  cmake_parse_arguments(ARG "END_TO_END" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillmar_test_main)
  quillmar_project_target(${name})
  if(WIN32)
    # Tests use the full library; only the launcher is built lean.
    target_compile_options(${name} PRIVATE ${QUILLMAR_TEST_CODE_OPTIONS})
    target_link_options(${name} PRIVATE -static)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  # 77: a case was skipped (tests/test_main.cc), or, in the Windows builds,
  # scripts/wine-run says why Wine cannot run programs of this build's width.
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800 SKIP_RETURN_CODE 77)
  if(ARG_END_TO_END)
    set_tests_properties(${name} PROPERTIES LABELS e2e)
  else()
    set_tests_properties(${name} PROPERTIES LABELS unit)
  endif()
  quillmar_sanitizer_environment()
endfunction()

# quillmar_test_cases_apart(<test> <name> <suite>): the cases of the
# GoogleTest suite <suite> in the program of quillmar_add_test(<test>) run as
# a test of their own, <name>, with the same labels, and no longer in <test>:
# cases that skip where they cannot run (such as those that need root) then
# report Skipped alone, while the rest of the program reports Passed.
function(quillmar_test_cases_apart test name suite)
  if(NOT TARGET ${test})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${test} --gtest_filter=${suite}.*)
  get_test_property(${test} LABELS labels)
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800 SKIP_RETURN_CODE 77 LABELS "${labels}")
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${suite}.*")
endfunction()
