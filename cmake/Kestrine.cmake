# Build helpers shared by every package.

# kestrine_package(<name> [PREFIX <dir>] [DEPENDS ...] [TEST_DEPENDS ...]
#                  [WIN32_TESTS <stem> ...])
#   The usual package: a library made of the folder's *.cpp files (an interface
#   library when there are none), and one test executable for each
#   test/<component>_test.cpp. Other .cpp files in test/ are test support,
#   linked into every test of the package. Without PREFIX the folder is the
#   public include directory (headers included by bare name, as in groups/);
#   with PREFIX the headers are included through it (<PREFIX/Header.h>, as in
#   cpp/). WIN32_TESTS names the tests built in the win32 configuration only.
function(kestrine_package name)
  cmake_parse_arguments(ARG "" "PREFIX" "DEPENDS;TEST_DEPENDS;WIN32_TESTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    kestrine_library(${name} PREFIX "${ARG_PREFIX}" SOURCES ${sources} DEPENDS ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    kestrine_include_root(root "${name}" "${ARG_PREFIX}")
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  if(tests)
    list(REMOVE_ITEM support ${tests})
  endif()
  set(test_libs ${name} ${ARG_TEST_DEPENDS})
  if(support)
    add_library(${name}_testsupport STATIC ${support})
    target_include_directories(${name}_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/test)
    target_link_libraries(${name}_testsupport PUBLIC ${test_libs} GTest::gmock GTest::gtest)
    list(APPEND test_libs ${name}_testsupport)
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    if(NOT WIN32 AND stem IN_LIST ARG_WIN32_TESTS)
      continue()
    endif()
    kestrine_test(${stem} SOURCES ${test} DEPENDS ${test_libs})
  endforeach()
endfunction()

# kestrine_include_root(<out-var> <name> <prefix>)
#   The include directory that exposes the current folder's headers: the
#   folder itself without a prefix; with one, a directory of the build tree
#   holding only a link <prefix> -> the folder, so that a target sees the
#   headers of the packages it links and no others.
function(kestrine_include_root out name prefix)
  if(prefix STREQUAL "")
    set(${out} ${CMAKE_CURRENT_SOURCE_DIR} PARENT_SCOPE)
    return()
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${prefix})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${prefix} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kestrine_library(<name> SOURCES ... [PREFIX <dir>] [DEPENDS ...])
#   A static library whose folder's headers are public (see kestrine_package
#   for PREFIX).
function(kestrine_library name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  kestrine_include_root(root "${name}" "${ARG_PREFIX}")
  target_include_directories(${name} PUBLIC ${root})
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
endfunction()

# kestrine_test(<name> SOURCES ... [DEPENDS ...] [TIMEOUT seconds] [UNOPTIMIZED])
#   One GoogleTest executable, registered as one ctest entry. In the win32
#   configuration ctest runs it under Wine through the cross-compiling emulator.
#   UNOPTIMIZED compiles the test's own sources without optimisation: a test
#   that instantiates templates over every message type takes minutes and
#   gigabytes to optimise, for nothing a test needs.
function(kestrine_test name)
  cmake_parse_arguments(ARG "UNOPTIMIZED" "TIMEOUT" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_UNOPTIMIZED)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(KESTRINE_SANITIZE MATCHES "thread")
    # The sanitizer's own defaults, plus the suppressions of cmake/tsan.supp.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
  endif()
endfunction()

# kestrine_fuzzer(<name> SOURCES ... [DEPENDS ...] CORPUS <dir> RUNS <count>)
#   A libFuzzer target (host configuration with KESTRINE_FUZZ only), linked
#   with the shared helpers of cmake/fuzz (KestrineFuzz.h). Two ctest
#   entries: <name>_corpus replays every committed input, <name>_run fuzzes
#   from a copy of the corpus, failing on any finding: RUNS executions from
#   the seed KESTRINE_FUZZ_SEED, or, when KESTRINE_FUZZ_SECONDS is set, for
#   that many seconds from a random seed.
function(kestrine_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS" "SOURCES;DEPENDS" ${ARGN})
  if(NOT KESTRINE_FUZZ)
    return()
  endif()
  if(NOT ARG_RUNS)
    message(FATAL_ERROR "kestrine_fuzzer(${name}) needs RUNS")
  endif()
  if(NOT TARGET kestrine_fuzz_support)
    add_library(kestrine_fuzz_support STATIC ${PROJECT_SOURCE_DIR}/cmake/fuzz/KestrineFuzz.cpp)
    target_include_directories(kestrine_fuzz_support PUBLIC ${PROJECT_SOURCE_DIR}/cmake/fuzz)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} kestrine_fuzz_support)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  file(GLOB seeds CONFIGURE_DEPENDS ${ARG_CORPUS}/*)
  add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 -malloc_limit_mb=64 ${ARG_CORPUS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  add_test(NAME ${name}_run
    COMMAND ${CMAKE_COMMAND} -E env
      ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DCORPUS=${ARG_CORPUS}
      -DWORK=${work} -DRUNS=${ARG_RUNS} -DSEED=${KESTRINE_FUZZ_SEED}
      -DSECONDS=${KESTRINE_FUZZ_SECONDS}
      -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  # A fixed number of runs takes as long as the machine needs: the bound is
  # for a fuzzer that stops making progress, not for a slow machine (an input
  # that hangs fails at once, by -timeout).
  set_tests_properties(${name}_run PROPERTIES TIMEOUT 1500 LABELS fuzz)
endfunction()
