# Compiler settings shared by every target of the project.
add_compile_options(-Wall -Wextra)

if(BUILD_32BIT)
  add_compile_options(-m32)
  add_link_options(-m32)
endif()

# The test trees' build type, Check (CMAKE_BUILD_TYPE=Check): assertions and the debug-build
# checks on (no NDEBUG), no optimisation and no debug information, the cheapest to compile. The
# sanitizers' reports name functions; for file and line, configure with
# -DCMAKE_CXX_FLAGS_CHECK=-g1 (line tables).

# SANITIZE=address: ASan + UBSan; SANITIZE=undefined: UBSan alone; SANITIZE=thread: TSan.
# Every UBSan finding is fatal.
if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(sanitizer_runtime asan)
elseif(SANITIZE STREQUAL "undefined")
  add_compile_options(-fsanitize=undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(sanitizer_runtime tsan)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "SANITIZE must be empty, address, undefined or thread")
endif()

# BUILD_FUZZERS (clang): every target carries libFuzzer's coverage instrumentation, so that a fuzz
# target links the project's libraries as they are (project_add_fuzzer).
if(BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BUILD_FUZZERS needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# PROJECT_SANITIZER_RUNTIME: the sanitizer's shared runtime, which a program built without the
# sanitizer must preload to load a library built with it (tests that run vulkaninfo, clinfo or
# Python on our libraries). Empty where there is none to preload: ThreadSanitizer's runtime is not
# one (preloaded into an uninstrumented program, its __tls_get_addr interceptor crashes before our
# libraries are loaded), so those tests skip in a ThreadSanitizer build.
set(PROJECT_SANITIZER_RUNTIME "")
if(sanitizer_runtime STREQUAL "asan" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(arch_flags)
  if(BUILD_32BIT)
    set(arch_flags -m32)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${arch_flags} -print-file-name=lib${sanitizer_runtime}.so
    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${runtime}" AND EXISTS "${runtime}")
    get_filename_component(PROJECT_SANITIZER_RUNTIME "${runtime}" REALPATH)
  endif()
endif()

# Deliverables export only the symbols they name: everything else is hidden and bound locally.
function(project_hide_symbols target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
  # Every symbol resolved at link time, except in clang's sanitizer and fuzz trees: clang links
  # its sanitizer and coverage runtimes into programs only, and the program provides them.
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (SANITIZE OR BUILD_FUZZERS)))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# project_public_headers(PREFIX TARGET ...)
# For units whose headers are named by their place in the tree ("opencl/runtime/ocl_list.h"):
# an include folder of the directory's own in the build tree, holding only PREFIX, a link to this
# source directory. The targets and their users see these headers without the project root, which
# would reach every other unit's headers (and the stand-ins' test controls) too.
function(project_public_headers prefix)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/public_headers)
  get_filename_component(parent ${folder}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/${prefix} SYMBOLIC)
  foreach(target ${ARGN})
    target_include_directories(${target} PUBLIC ${folder})
  endforeach()
endfunction()
