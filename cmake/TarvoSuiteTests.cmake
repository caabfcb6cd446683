# Registers a GoogleTest program with ctest as one test per suite
# (`--gtest_filter=Suite.*`) instead of one per case: each ctest entry is a
# process start, and most suites share nothing that needs a process of their
# own. The suites are listed from the built program after each link, the way
# gtest_discover_tests lists cases.
#
#   tarvo_suite_tests(<target> LABELS <label> [RESOURCE_LOCK <name>] [LONG_SUITES <suite>...])
#
# LONG_SUITES get 900 s instead of the preset's 300 s and start first:
# suites whose one case is long work by design (twenty killed writes of a
# 40 MiB package).
#
# With RESOURCE_LOCK the suites of the program run one at a time: for
# programs whose tests change what lies beside the program (the helpers
# they start), which every suite of the program uses.
#
# Run at build time with -P to write the ctest file:
#   cmake -DEXE=... -DOUT=... -DLABELS=... -DWORKDIR=... [-DLOCK=...] -P TarvoSuiteTests.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${EXE} --gtest_list_tests
    WORKING_DIRECTORY ${WORKDIR}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot list the tests of ${EXE}:\n${listing}")
  endif()
  get_filename_component(name ${EXE} NAME)
  set(script "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suite lines start in the first column and end in '.', possibly followed
    # by a comment on the type parameter.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite ${CMAKE_MATCH_1})
      string(APPEND script
        "add_test([=[${name}.${suite}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${name}.${suite}]=] PROPERTIES LABELS [=[${LABELS}]=]"
        " WORKING_DIRECTORY [=[${WORKDIR}]=])\n")
      if(LOCK)
        string(APPEND script "set_tests_properties([=[${name}.${suite}]=] PROPERTIES RESOURCE_LOCK [=[${LOCK}]=])\n")
      endif()
      string(REPLACE "," ";" long_suites "${LONG}")
      list(FIND long_suites "${suite}" long_index)
      if(long_index GREATER -1)
        string(APPEND script "set_tests_properties([=[${name}.${suite}]=] PROPERTIES TIMEOUT 900 COST 10000)\n")
      endif()
    endif()
  endforeach()
  file(WRITE ${OUT} "${script}")
  return()
endif()

set(TARVO_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tarvo_suite_tests target)
  cmake_parse_arguments(ARG "" "LABELS;WORKING_DIRECTORY;RESOURCE_LOCK" "LONG_SUITES" ${ARGN})
  string(REPLACE ";" "," long "${ARG_LONG_SUITES}")
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DOUT=${out} -DLABELS=${ARG_LABELS}
            -DWORKDIR=${ARG_WORKING_DIRECTORY} -DLOCK=${ARG_RESOURCE_LOCK} -DLONG=${long} -P ${TARVO_SUITE_TESTS_SCRIPT}
    BYPRODUCTS ${out}
    VERBATIM)
  # Before the program is built there is no list; ctest then shows one entry
  # that fails, rather than silently running nothing.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include}
    "if(EXISTS [=[${out}]=])\n"
    "  include([=[${out}]=])\n"
    "else()\n"
    "  add_test([=[${target}_NOT_BUILT]=] [=[${target}_NOT_BUILT]=])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
