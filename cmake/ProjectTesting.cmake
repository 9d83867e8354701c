# Test helpers: one way to declare a GoogleTest program, a fuzz target and a benchmark.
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

# project_test_controls: the stand-ins' test controls (hooks that arm faults, read back what a
# stand-in saw, reset it). Each stand-in keeps their headers in a testing/ folder of its own, which
# only its own sources and the targets that link project_test_controls see: the test programs,
# fuzz targets and benchmarks declared below. A deliverable or library never links it.
add_library(project_test_controls INTERFACE)

# project_test_control_headers(FOLDER [TARGETS stand-in ...])
# Adds FOLDER (a stand-in's testing/ folder) to project_test_controls, and to the stand-in
# libraries TARGETS that implement the controls, privately. Those are shared libraries: the
# objects of a static one end up in what links it, a deliverable's binary included.
function(project_test_control_headers folder)
  cmake_parse_arguments(C "" "" "TARGETS" ${ARGN})
  target_include_directories(project_test_controls INTERFACE ${folder})
  set_property(GLOBAL APPEND PROPERTY PROJECT_TEST_CONTROL_FOLDERS ${folder})
  set_property(GLOBAL APPEND PROPERTY PROJECT_TEST_CONTROL_TARGETS ${C_TARGETS})
  foreach(target ${C_TARGETS})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      message(FATAL_ERROR "${target} implements test controls but is a ${type}: its controls would be "
        "compiled into whatever links it")
    endif()
    target_include_directories(${target} PRIVATE ${folder})
  endforeach()
endfunction()

# project_check_test_hooks(DELIVERABLES target ... HOOKS regex ...)
# The CTest entry deliverable_test_hooks lists the symbols of each deliverable that this tree
# builds (nm, local ones included) and fails when one matches a HOOKS regex (the test programs'
# hooks and link-time wrappers), or when a binary has no symbol table to check.
function(project_check_test_hooks)
  cmake_parse_arguments(H "" "" "DELIVERABLES;HOOKS" ${ARGN})
  set(files)
  foreach(target ${H_DELIVERABLES})
    if(TARGET ${target})
      list(APPEND files $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  string(JOIN "|" hooks ${H_HOOKS})
  string(JOIN "|" files ${files})
  add_test(NAME deliverable_test_hooks COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DFILES=${files}"
    "-DHOOKS=${hooks}" -P ${PROJECT_SOURCE_DIR}/cmake/check_test_hooks.cmake)
endfunction()

# project_check_include_folders(): called once every target is declared. The CTest entry
# include_folders checks, on the generated include folders, that no target outside tests/ compiles
# with a test-control folder (save the stand-ins that implement the controls and the targets that
# link project_test_controls on purpose) and that no library hands the project root to its users.
function(project_check_include_folders)
  get_property(folders GLOBAL PROPERTY PROJECT_TEST_CONTROL_FOLDERS)
  get_property(implementers GLOBAL PROPERTY PROJECT_TEST_CONTROL_TARGETS)
  set(lines)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/" inside)
    if(NOT inside EQUAL 0 OR dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
         OR target IN_LIST implementers OR "project_test_controls" IN_LIST links)
        continue()
      endif()
      list(APPEND lines "compiles ${target}|$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|>")
      if(NOT type STREQUAL "EXECUTABLE")
        list(APPEND lines "exports ${target}|$<JOIN:$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>,|>")
      endif()
    endforeach()
  endwhile()
  string(JOIN "\n" content ${lines})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/include_folders.txt CONTENT "${content}\n")
  string(JOIN "|" folders ${folders})
  add_test(NAME include_folders COMMAND ${CMAKE_COMMAND} -DLIST=${CMAKE_BINARY_DIR}/include_folders.txt
    "-DTEST_CONTROLS=${folders}" -DROOT=${PROJECT_SOURCE_DIR}
    -P ${PROJECT_SOURCE_DIR}/cmake/check_include_folders.cmake)
endfunction()

# The test programs that start threads carry the label "threads"; the TSan tree builds only
# them (target thread_tests) and runs `ctest -L threads`.
add_custom_target(thread_tests)
# Every fuzz target; the fuzz trees build them (target fuzzers) and run `ctest -L fuzz`.
add_custom_target(fuzzers)

# TEST_PER_PROGRAM: one CTest entry per test program (all its tests in one process) instead of one
# per test. The test trees of tools/test.sh use it: a process per test costs more than most tests
# (sanitizer start-up, the emulator, loading LLVM), and a program whose tests pass one by one but
# not together is a fault of its own.
option(TEST_PER_PROGRAM "One CTest entry per test program instead of one per test" OFF)

# project_add_test(NAME [THREADS] SOURCES a.cpp ... LIBS x y ... [PROPERTIES ...])
# Builds a GoogleTest program and registers each of its tests with CTest (or the program as one
# entry, TEST_PER_PROGRAM). THREADS: the program starts threads (its own, or a library's worker);
# "LABELS threads" in PROPERTIES says the same. The program sees tests/support.
function(project_add_test name)
  cmake_parse_arguments(T "THREADS" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  list(FIND T_PROPERTIES threads labelled)
  if(T_THREADS AND labelled EQUAL -1)
    list(APPEND T_PROPERTIES LABELS threads)
    set(labelled 0)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} project_test_controls GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(PROJECT_SANITIZER_RUNTIME)
    target_compile_definitions(${name} PRIVATE PROJECT_SANITIZER_RUNTIME="${PROJECT_SANITIZER_RUNTIME}")
  endif()
  if(labelled GREATER -1)
    add_dependencies(thread_tests ${name})
  endif()
  if(TEST_PER_PROGRAM)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 1200 ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
  endif()
endfunction()

# project_add_fuzzer(NAME SOURCES a.cpp ... [LIBS x ...] [INCLUDES dir ...] SEEDS dir|file ...
#                    REGRESSIONS dir [SEED_TARGET target] [DICT file] [ARGS ...] [BRIEF ...] [BRIEF_ONLY]
#                    [INPUT_TIMEOUT seconds] [TIMEOUT seconds] [ENVIRONMENT VAR=value ...])
# A libFuzzer target, built only in a BUILD_FUZZERS tree (where every library carries the coverage
# instrumentation), and two CTest entries labelled "fuzz":
#   NAME_replay  each input under SEEDS and REGRESSIONS run once;
#   NAME_brief   a short run from those inputs with the options BRIEF (-runs=..., -seed=...).
# SEEDS name folders or files (made by SEED_TARGET, when given, before the target); REGRESSIONS is
# the source folder that keeps the inputs that once found a fault (it must exist: keep at least
# one input in it). Both tests fail on a named folder or file that is missing, and on an input that
# runs longer than INPUT_TIMEOUT seconds (20 by default; five times that under an emulator). DICT
# is a libFuzzer dictionary. ARGS (-max_len=..., ...), the dictionary and the input timeout go to
# both tests and to the long runs of tools/fuzz_long.sh, which read them from
# fuzz_targets/NAME.run in the build tree (environment, inputs, then the command a word a line;
# none for a BRIEF_ONLY target).
# Under CMAKE_CROSSCOMPILING_EMULATOR the target runs under it. ENVIRONMENT is set for its tests
# and long runs. TIMEOUT bounds each test (300 s). EVERY_BUILD: outside the fuzz trees too, the
# entry is replayed on its inputs by the GoogleTest program NAME_replay_tests
# (tests/fuzz/replay_test.cpp), so the inputs that once found a fault are checked by every tree.
# Test programs, fuzz targets and benchmarks all see the stand-ins' test controls
# (project_test_controls).
function(project_add_fuzzer name)
  cmake_parse_arguments(F "EVERY_BUILD;BRIEF_ONLY" "SEED_TARGET;TIMEOUT;INPUT_TIMEOUT;REGRESSIONS;DICT"
    "SOURCES;LIBS;INCLUDES;SEEDS;ARGS;BRIEF;ENVIRONMENT" ${ARGN})
  if(NOT F_SEEDS AND (BUILD_FUZZERS OR F_EVERY_BUILD))
    message(FATAL_ERROR "fuzz target ${name}: no SEEDS")
  endif()
  if(NOT F_REGRESSIONS OR NOT IS_DIRECTORY "${F_REGRESSIONS}")
    message(FATAL_ERROR "fuzz target ${name}: REGRESSIONS folder '${F_REGRESSIONS}' does not exist")
  endif()
  if(F_DICT AND NOT EXISTS "${F_DICT}")
    message(FATAL_ERROR "fuzz target ${name}: DICT '${F_DICT}' does not exist")
  endif()
  set(inputs ${F_SEEDS} ${F_REGRESSIONS})
  set(environment)
  if(F_ENVIRONMENT)
    set(environment ENVIRONMENT "${F_ENVIRONMENT}")
  endif()
  if(NOT BUILD_FUZZERS)
    if(F_EVERY_BUILD)
      project_add_test(${name}_replay_tests
        SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_test.cpp ${F_SOURCES}
        LIBS ${F_LIBS}
        PROPERTIES ${environment})
      target_include_directories(${name}_replay_tests PRIVATE ${F_INCLUDES})
      string(JOIN "|" joined ${inputs})
      target_compile_definitions(${name}_replay_tests PRIVATE FUZZ_INPUTS="${joined}" FUZZ_TARGET=${name})
      if(F_SEED_TARGET)
        add_dependencies(${name}_replay_tests ${F_SEED_TARGET})
      endif()
    endif()
    return()
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 300)
  endif()
  if(NOT F_INPUT_TIMEOUT)
    set(F_INPUT_TIMEOUT 20)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    math(EXPR F_INPUT_TIMEOUT "${F_INPUT_TIMEOUT} * 5")
  endif()
  list(APPEND F_ARGS -timeout=${F_INPUT_TIMEOUT})
  if(F_DICT)
    list(APPEND F_ARGS -dict=${F_DICT})
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${F_INCLUDES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} project_test_controls)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  if(F_SEED_TARGET)
    add_dependencies(${name} ${F_SEED_TARGET})
  endif()
  string(REPLACE ";" ":" seeds "${inputs}")
  set(run sh ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.sh)
  set(target ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}> ${F_ARGS})
  add_test(NAME ${name}_replay COMMAND ${run} replay "${seeds}" ${CMAKE_CURRENT_BINARY_DIR}/${name}_inputs ${target})
  add_test(NAME ${name}_brief COMMAND ${run} brief "${seeds}" ${CMAKE_CURRENT_BINARY_DIR}/${name}_inputs ${target}
    ${F_BRIEF})
  set_tests_properties(${name}_replay ${name}_brief PROPERTIES LABELS fuzz TIMEOUT ${F_TIMEOUT} ${environment})
  if(NOT F_BRIEF_ONLY)
    string(JOIN " " env_line ${F_ENVIRONMENT})
    string(JOIN "\n" command_lines ${target})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets/${name}.run
      CONTENT "${env_line}\n${seeds}\n${command_lines}\n")
  endif()
endfunction()

# project_fuzz_seeds(TARGET DIR COMMAND program args... [DEPENDS file ...] [COMMENT text])
# The custom target TARGET empties DIR and runs the command, which writes a fuzz target's seeds
# there (name DIR in the fuzz target's SEEDS and TARGET in its SEED_TARGET); it runs again when
# the program (a target of the build) or the files of DEPENDS change.
function(project_fuzz_seeds target dir)
  cmake_parse_arguments(S "" "COMMENT" "COMMAND;DEPENDS" ${ARGN})
  list(GET S_COMMAND 0 program)
  add_custom_command(OUTPUT ${dir}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${S_COMMAND}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}.stamp
    DEPENDS ${program} ${S_DEPENDS}
    COMMENT "${S_COMMENT}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${dir}.stamp)
endfunction()

# project_add_benchmark(NAME SOURCES a.cpp ... LIBS x y ...)
# Benchmarks are built with BUILD_BENCHMARKS (not in the test trees) and never run by CTest.
function(project_add_benchmark name)
  if(NOT BUILD_BENCHMARKS OR BUILD_32BIT)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} project_test_controls benchmark::benchmark
    benchmark::benchmark_main)
endfunction()
