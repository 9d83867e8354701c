# Test helpers: one way to declare a GoogleTest program and a benchmark.
enable_testing()
include(GoogleTest)

if(BUILD_32BIT)
  # Debian ships GoogleTest as source; build it here for 32 bits.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
  if(BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
endif()

# project_add_test(NAME SOURCES a.cpp ... LIBS x y ... [PROPERTIES ...])
# Builds a GoogleTest program and registers each of its tests with CTest.
function(project_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()

# project_add_benchmark(NAME SOURCES a.cpp ... LIBS x y ...)
# Benchmarks are built with the tests but never run by CTest.
function(project_add_benchmark name)
  if(NOT BUILD_BENCHMARKS OR BUILD_32BIT)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# project_add_fuzz_target(NAME SOURCES a.cpp ... LIBS x ... INPUTS files-or-folders ...
#                         [RUNS n] [ARGS libFuzzer flags ...] [ENVIRONMENT VAR=value ...])
# SOURCES hold a libFuzzer entry (LLVMFuzzerTestOneInput). In every build the entry is replayed on
# INPUTS (its seeds and the inputs kept from fuzzing) by the test program NAME_replay_tests. With
# BUILD_FUZZERS (clang) the libFuzzer program NAME is built with ASan and UBSan, and CTest runs it
# briefly (NAME_brief, RUNS inputs, default 4000) from a fresh copy of INPUTS, since libFuzzer adds
# what it finds to the first folder it is given. ENVIRONMENT is set for both tests.
function(project_add_fuzz_target name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS;INPUTS;ARGS;ENVIRONMENT" ${ARGN})
  set(environment)
  if(F_ENVIRONMENT)
    set(environment ENVIRONMENT "${F_ENVIRONMENT}")
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 4000)
  endif()
  project_add_test(${name}_replay_tests
    SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_test.cpp ${F_SOURCES}
    LIBS ${F_LIBS}
    PROPERTIES ${environment})
  string(JOIN "|" inputs ${F_INPUTS})
  target_compile_definitions(${name}_replay_tests PRIVATE FUZZ_INPUTS="${inputs}" FUZZ_TARGET=${name})
  if(NOT BUILD_FUZZERS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  set(copy "rm -rf '${work}' && mkdir -p '${work}'")
  foreach(input ${F_INPUTS})
    if(IS_DIRECTORY ${input})
      string(APPEND copy " && cp -r '${input}/.' '${work}/'")
    else()
      string(APPEND copy " && cp '${input}' '${work}/'")
    endif()
  endforeach()
  string(JOIN " " args ${F_ARGS})
  add_test(NAME ${name}_brief
    COMMAND sh -c "${copy} && exec \"$0\" -runs=${F_RUNS} -seed=1 ${args} '${work}'" $<TARGET_FILE:${name}>)
  set_tests_properties(${name}_brief PROPERTIES TIMEOUT 300 ${environment})
endfunction()
