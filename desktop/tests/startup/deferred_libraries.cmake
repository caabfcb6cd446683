# Fails when the desktop program still needs at start a library that it
# loads at the first call into it (startup/deferred_libraries.cpp): a call
# into such a library that the list of jumps lacks keeps the library among
# the ones the loader maps before main.
#
#   cmake -DPROGRAM=tarvo -DREADELF=readelf -P deferred_libraries.cmake

execute_process(COMMAND ${READELF} --dynamic ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} needs no library: not the program expected")
endif()
set(found "")
foreach(library libcurl.so libtiff.so libgif.so libexif.so libxlsxwriter.so libcmark-gfm.so
        libcmark-gfm-extensions.so libyaml-0.so libsodium.so libstb.so libacl.so libcrypt.so libXtst.so
        libcrypto.so libssl.so libqpdf.so)
  string(REPLACE "." "\\." pattern "${library}")
  foreach(line IN LISTS needed)
    if(line MATCHES "\\[${pattern}")
      list(APPEND found "${line}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "${PROGRAM} loads at start libraries it should load at their first call:\n${lines}")
endif()
