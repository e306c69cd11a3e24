# Helpers shared by every folder of the build.

find_package(GTest REQUIRED)
include(GoogleTest)
if(SCRIVO_BENCH)
  find_package(benchmark QUIET)
endif()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(scrivo_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# scrivo_add_test(name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [TIMEOUT s] [SERIAL])
# One GoogleTest executable; each test case becomes a ctest test. The label
# "tsan" also runs the executable in the thread-sanitizer build. SERIAL runs
# each case alone: for tests that time a real server's answers (an X server's
# key repeat) and would misread a loaded machine.
function(scrivo_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if("tsan" IN_LIST T_LABELS)
    if(NOT TARGET scrivo_tsan_tests)
      add_custom_target(scrivo_tsan_tests)
    endif()
    add_dependencies(scrivo_tsan_tests ${name})
  endif()
  # Discovered tests take one label: a list would be split into stray
  # property names, so "tsan" (which selects the sanitizer run) wins.
  set(label "")
  if("tsan" IN_LIST T_LABELS)
    set(label tsan)
  elseif(T_LABELS)
    list(GET T_LABELS 0 label)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(label)
    list(APPEND properties LABELS ${label})
  endif()
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES NO_PRETTY_TYPES
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
endfunction()

# scrivo_source_paths(source ... DEFINITIONS NAME="path" ...)
# Paths of this build go on the sources that read them, never on a whole
# target: the other sources then compile alike in every clone, so a clone in
# another folder finds them in the compiler cache. Call it in the folder
# whose target compiles the sources.
function(scrivo_source_paths)
  cmake_parse_arguments(P "" "" "DEFINITIONS" ${ARGN})
  set_property(SOURCE ${P_UNPARSED_ARGUMENTS} APPEND PROPERTY COMPILE_DEFINITIONS ${P_DEFINITIONS})
endfunction()

# scrivo_add_benchmark(name SOURCES a.cpp ... LIBS lib ...)
function(scrivo_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT SCRIVO_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# scrivo_add_fuzzer(name SOURCES a.cpp ... LIBS lib ...)
# Built only in the clang fuzzing configuration; tools/test.sh runs each one
# for a few seconds, seeded from tests/fuzz/corpus/<name> when that exists.
function(scrivo_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT SCRIVO_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY SCRIVO_FUZZERS ${name})
  if(NOT TARGET scrivo_fuzzers)
    add_custom_target(scrivo_fuzzers)
  endif()
  add_dependencies(scrivo_fuzzers ${name})
endfunction()
