# kalvera_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                 [TEST_DEPS <targets>...] [TSAN_SKIP <test files>...])
#
# Declares the library target kalvera_<name> from libs/<name>/src (recursively),
# public headers in libs/<name>/include, and one GoogleTest executable
# kalvera_<name>_tests from libs/<name>/tests/*.cpp when that folder has sources
# (not in the fuzz build, which has targets of its own).
# Test fixtures live beside the tests; KALVERA_TEST_DATA_DIR points at that folder.
# TSAN_SKIP names test files (in tests/) that start no thread: the
# ThreadSanitizer build leaves them out, since it can find nothing there that
# the other builds do not. Every other test file runs under it too.

# kalvera_test_environment()
#
# Has CTest set the tests' locale, time zone and fonts
# (cmake/test_environment.cmake) for the tests of the calling folder.
function(kalvera_test_environment)
  set(file ${PROJECT_SOURCE_DIR}/cmake/test_environment.cmake)
  get_property(included DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(NOT file IN_LIST included)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# kalvera_add_test_program(<target>)
#
# Registers a GoogleTest program with CTest. By default each case is a CTest
# test of its own, started in a process of its own. A sanitizer build's test
# program needs about a second of CPU just to start (ASan registers every one
# of UBSan's half a million check records as a global), which across some
# 1 200 cases is most of what `make test` spends running tests; with
# KALVERA_TEST_SHARDS=N each program instead runs as N CTest tests
# (<target>/<i>), GoogleTest dealing its cases out over them
# (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX). Every case still runs; a failing one
# is named in its shard's output, and `--gtest_filter` picks cases by hand.
function(kalvera_add_test_program target)
  kalvera_test_environment()
  if(KALVERA_TEST_SHARDS GREATER 0)
    math(EXPR last "${KALVERA_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${target}/${shard} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${target}/${shard} PROPERTIES ENVIRONMENT
        "NO_COLOR=1;GTEST_TOTAL_SHARDS=${KALVERA_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "NO_COLOR=1")
  endif()
endfunction()

# kalvera_reuse_test_pch(<target>)
#
# Lets a test program use the one precompiled header of GoogleTest and
# nlohmann::json (libs/testing) instead of building its own.
function(kalvera_reuse_test_pch target)
  target_link_libraries(${target} PRIVATE kalvera_test_support)
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM kalvera_test_pch)
endfunction()

# kalvera_batch_sources(<target>)
#
# With KALVERA_BATCH_BUILD (the sanitizer builds of `make test`), compiles a
# target's files in batches of eight, each batch one translation unit (CMake's
# unity build): the libraries, the application and the test programs. Larger
# batches gain little (sixteen test files took 15 % less than two batches of
# eight, but with fewer, longer tasks two cores wait on the last ones) and
# compile more again after a change. Most of a file's compile time goes into
# what its neighbours instantiate alike (the standard library, fmt,
# nlohmann::json, std::expected of the records and, in the tests, GoogleTest's
# printers and matchers), which a batch does once: under the sanitizers a
# batch takes about half the time of its files apart. Since the files of a batch share one translation unit, what a file keeps to
# itself must not clash with a neighbour's: each test file keeps its helpers in
# a namespace named after the file inside its anonymous namespace
# (`namespace { namespace <file>_cases {`); a library file's helpers have names
# of their own within their namespace, and a log or helper that several files
# of one namespace share is declared once, in a header of that folder (the
# build fails on a clash: a redefinition or an ambiguous call). A file with
# source properties of its own is compiled alone, as CMake does for those. The
# other builds compile each file alone, which also shows a file that leans on
# a header only a neighbour in its batch includes.
#
# g++ warns when a class defined outside the file it compiles has a member of
# a type from an anonymous namespace (-Wsubobject-linkage), which is meant for
# headers; in a batch every file is included by the batch's own file, so the
# warning is switched off there.
function(kalvera_batch_sources target)
  if(KALVERA_BATCH_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(kalvera_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TSAN_SKIP" ${ARGN})
  set(target kalvera_${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(KALVERA_FUZZ)
    # Only what the fuzz targets link (fuzz/sources.cmake).
    set(linked)
    foreach(source ${sources})
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      if(relative IN_LIST KALVERA_FUZZ_SOURCES)
        list(APPEND linked ${source})
      endif()
    endforeach()
    set(sources ${linked})
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} kalvera_warnings)
    kalvera_batch_sources(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(KALVERA_TSAN)
    foreach(skipped ${ARG_TSAN_SKIP})
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${skipped})
        message(FATAL_ERROR "kalvera_${name}: TSAN_SKIP names tests/${skipped}, which does not exist")
      endif()
      list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/${skipped})
    endforeach()
  endif()
  if(tests AND NOT KALVERA_FUZZ)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                       ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} kalvera_warnings GTest::gtest GTest::gmock
                                                  GTest::gtest_main nlohmann_json::nlohmann_json)
    target_compile_definitions(${target}_tests
      PRIVATE KALVERA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
    kalvera_reuse_test_pch(${target}_tests)
    kalvera_batch_sources(${target}_tests)
    kalvera_add_test_program(${target}_tests)
  endif()
endfunction()
