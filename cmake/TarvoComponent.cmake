# One static library per component, one test executable per component.
#
#   tarvo_component(store SOURCES a.cpp b.cpp DEPS tarvo_common SQLite::SQLite3)
#   tarvo_component_tests(store SOURCES tests/a_test.cpp DEPS tarvo_test_support)
#
# Tests carry the component's name as their ctest label, so `ctest -L store`
# runs the store's tests alone. Each suite is one ctest entry (one process);
# a component whose cases must each run alone (fork, a display, process-wide
# state that one case leaves behind) says ISOLATED_CASES; one whose suites
# change what lies beside the program names a RESOURCE_LOCK, and suites that
# are long by design are named in LONG_SUITES.

include(${CMAKE_CURRENT_LIST_DIR}/TarvoSuiteTests.cmake)

function(tarvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A program that starts for every shell command carries the C++ runtime,
# fmt and spdlog inside it: loading and relocating libstdc++, libgcc_s,
# libfmt and libspdlog cost each start more than the larger file does. A
# C++ library it opens later (ICU) brings the shared runtime of its own;
# nothing of C++ passes between the two.
function(tarvo_static_cxx target)
  set_target_properties(${target} PROPERTIES TARVO_STATIC_CXX ON)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()

# The folder `target`'s executable is written to: its RUNTIME_OUTPUT_DIRECTORY
# when set, else its binary folder. Helpers placed beside a program go there.
function(tarvo_program_folder variable target)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    get_target_property(folder ${target} BINARY_DIR)
  endif()
  set(${variable} ${folder} PARENT_SCOPE)
endfunction()

# Programs that share a folder share what is placed beside them: the first
# placement of `placed` makes it (tarvo_placement_made answers false and
# tarvo_placement_owner records the custom target that makes it); a later
# one only depends on that target.
function(tarvo_placement_made variable target placed)
  string(MD5 key "${placed}")
  get_property(owner GLOBAL PROPERTY tarvo_placement_${key})
  if(owner)
    add_dependencies(${target} ${owner})
    set(${variable} TRUE PARENT_SCOPE)
  else()
    set(${variable} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(tarvo_placement_owner placed owner)
  string(MD5 key "${placed}")
  set_property(GLOBAL PROPERTY tarvo_placement_${key} ${owner})
endfunction()

# The command that places the file named by its first argument at its
# second as a regular file: a hard link, so that a helper placed beside
# several programs takes its disk space once, or a copy where linking fails.
set(TARVO_PLACE_FILE sh -c "ln -f \"$1\" \"$2\" 2>/dev/null || cp -f \"$1\" \"$2\"" place-file)

function(tarvo_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  string(REPLACE "-" "_" lib "tarvo_${name}")
  add_library(${lib} STATIC ${ARG_SOURCES})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  tarvo_warnings(${lib})
  # Which library compiles each source, for the fuzz targets of a build with
  # tests (tarvo_fuzzer below), which link it rather than compile it again.
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(MD5 key "${absolute}")
    set_property(GLOBAL PROPERTY tarvo_source_owner_${key} ${lib})
  endforeach()
endfunction()

function(tarvo_component_tests name)
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ISOLATED_CASES" "RESOURCE_LOCK" "SOURCES;DEPS;LONG_SUITES;UNITY_ALONE" ${ARGN})
  string(REPLACE "-" "_" lib "tarvo_${name}")
  set(exe "${lib}_tests")
  add_executable(${exe} ${ARG_SOURCES})
  # The test files compile eight to a translation unit, in the order
  # listed: most of a test file's compile time goes to the same headers and
  # the same templates of gtest, the JSON library and the tree's own
  # headers, which a batch compiles once. A file that defines a name of its
  # own (in its anonymous namespace) that another file of its batch defines
  # too, or whose headers define macros (X11's None, Bool, Status), is named
  # in UNITY_ALONE and compiles on its own. A new clash is a compile error
  # that names both files; the later one joins UNITY_ALONE.
  set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_UNITY_ALONE)
    set_source_files_properties(${ARG_UNITY_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${exe} PRIVATE ${lib} ${ARG_DEPS} tarvo_test_support GTest::gmock tarvo_test_main)
  tarvo_warnings(${exe})
  if(ARG_ISOLATED_CASES)
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES LABELS ${name}
      DISCOVERY_TIMEOUT 60)
  else()
    tarvo_suite_tests(${exe} LABELS ${name} RESOURCE_LOCK "${ARG_RESOURCE_LOCK}" LONG_SUITES ${ARG_LONG_SUITES})
  endif()
endfunction()

# Sources that obey switches only the tests use (a variable that stops a
# helper at a chosen point, or moves the system folders a program writes):
# compiled with TARVO_BUILT_FOR_TESTS in a build with tests, so that any
# other build, the release one above all, does not read those switches at
# all. Call it in the folder that lists the sources.
#   tarvo_test_switches(setup/run/setup_machine.cpp)
function(tarvo_test_switches)
  if(TARVO_BUILD_TESTS)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS TARVO_BUILT_FOR_TESTS)
  endif()
endfunction()

# A libFuzzer target beside the parser it attacks. In the fuzz preset it
# lists the parser's own sources rather than linking their whole component,
# so it includes from the tree's root as the component does;
# SYSTEM_INCLUDES are a library's headers it reaches directly:
#   tarvo_fuzzer(zip_fuzzer SOURCES files/zip_fuzzer.cpp DEPS tarvo_common)
# In a build with tests (gcc, no libFuzzer) the same target is an ordinary
# program with a main that runs each seed file of scripts/fuzz once through
# it, and the ctest entry <name>.seeds does that, so a check that disagrees
# with its reader on a seed fails by name; the sources a component library
# already compiles are linked from it.
set(TARVO_FUZZ_SEED_RUNNER ${PROJECT_SOURCE_DIR}/common/fuzzing/seed_runner.cpp)

function(tarvo_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SYSTEM_INCLUDES" ${ARGN})
  if(TARVO_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(TARVO_BUILD_TESTS)
    set(sources "")
    set(owners "")
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      string(MD5 key "${absolute}")
      get_property(owner GLOBAL PROPERTY tarvo_source_owner_${key})
      if(owner)
        list(APPEND owners ${owner})
      else()
        list(APPEND sources ${source})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES owners)
    set(seeds ${PROJECT_BINARY_DIR}/fuzz-seeds)
    if(NOT TARGET tarvo_fuzz_seed_runner)
      add_library(tarvo_fuzz_seed_runner OBJECT ${TARVO_FUZZ_SEED_RUNNER})
      tarvo_warnings(tarvo_fuzz_seed_runner)
      add_test(NAME tarvo_fuzz_seeds COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fuzz --seeds ${seeds})
      set_tests_properties(tarvo_fuzz_seeds PROPERTIES FIXTURES_SETUP tarvo_fuzz_seeds LABELS fuzz_seeds)
    endif()
    add_executable(${name} ${sources})
    # Without the tree's warnings, as in the fuzz preset.
    target_link_libraries(${name} PRIVATE tarvo_fuzz_seed_runner ${owners})
    # Linked without line tables: each would hold its libraries' again, and
    # a seed that fails names itself; the fuzz preset's build reproduces it.
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
    # Whatever a target makes in the temporary folder stays in the build.
    add_test(NAME ${name}.seeds COMMAND ${name} ${seeds}/${name})
    set_tests_properties(${name}.seeds PROPERTIES FIXTURES_REQUIRED tarvo_fuzz_seeds LABELS fuzz_seeds
                         ENVIRONMENT TMPDIR=${seeds})
  else()
    return()
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_SYSTEM_INCLUDES)
    target_include_directories(${name} SYSTEM PRIVATE ${ARG_SYSTEM_INCLUDES})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
