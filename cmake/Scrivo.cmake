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

# scrivo_group_sources(target)
# Compiles a target's C++ sources a few at a time, each group as one
# translation unit that includes them, so the headers they share are parsed
# once a group instead of once a source. Unlike CMake's own unity build the
# groups include their sources by paths relative to the build folder: a
# clone in another folder writes the same groups and finds them in the
# compiler cache. Sources with definitions, options or include folders of
# their own, generated and header-only ones, those marked
# SKIP_UNITY_BUILD_INCLUSION and a target's only source compile alone.
# Sources of one group share everything they declare at file scope (names in
# anonymous namespaces, macros, using-directives): such names must not
# repeat within a target. A group is one object, so a static library that
# holds it hands a program all of the group's sources or none.
set(SCRIVO_GROUP_SIZE 8 CACHE STRING "Sources compiled together in one translation unit (1: each alone)")
function(scrivo_group_sources target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
     OR SCRIVO_GROUP_SIZE LESS 2)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  # Sources that an earlier target grouped are header-only now: a target that
  # shares one must compile it in a group of its own too.
  get_property(grouped_before GLOBAL PROPERTY SCRIVO_GROUPED_SOURCES)
  set(candidates "")
  set(shared FALSE)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\$<" OR NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${source_dir}")
    if(path IN_LIST grouped_before)
      list(APPEND candidates "${path}")
      set(shared TRUE)
      continue()
    endif()
    set(own FALSE)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES GENERATED
                     HEADER_FILE_ONLY SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT own AND NOT in_build EQUAL 0)
      list(APPEND candidates "${path}")
    endif()
  endforeach()
  list(LENGTH candidates count)
  if(count LESS 2 AND NOT shared)
    return()
  endif()
  set(folder "${binary_dir}/${target}_groups")
  set(group_files "")
  set(text "")
  set(in_group 0)
  list(GET candidates -1 last)
  foreach(path IN LISTS candidates)
    file(RELATIVE_PATH relative "${folder}" "${path}")
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_group "${in_group} + 1")
    if(in_group EQUAL SCRIVO_GROUP_SIZE OR path STREQUAL last)
      list(LENGTH group_files index)
      set(file "${folder}/group_${index}.cpp")
      file(CONFIGURE OUTPUT "${file}" CONTENT "${text}")
      list(APPEND group_files "${file}")
      set(text "")
      set(in_group 0)
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${group_files})
  set_source_files_properties(${candidates} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  set_property(GLOBAL APPEND PROPERTY SCRIVO_GROUPED_SOURCES ${candidates})
  # An included source is not the main file: GCC would warn about test
  # fixtures from anonymous namespaces as it does in headers.
  set_source_files_properties(${group_files} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Groups the sources of every target defined in dir and its subfolders.
function(scrivo_group_all_sources dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    scrivo_group_sources(${target})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    scrivo_group_all_sources("${subdir}")
  endforeach()
endfunction()
