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

# kalvera_reuse_test_pch(<target>)
#
# Lets a test program use the one precompiled header of GoogleTest and
# nlohmann::json (libs/testing) instead of building its own.
function(kalvera_reuse_test_pch target)
  target_link_libraries(${target} PRIVATE kalvera_test_support)
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM kalvera_test_pch)
endfunction()

function(kalvera_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TSAN_SKIP" ${ARGN})
  set(target kalvera_${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} kalvera_warnings)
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
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "NO_COLOR=1")
  endif()
endfunction()
