# Fails when the store library refers to code of the account or the indexer,
# or to libcurl: names left undefined in the archive are what its users must
# link in.
#
#   cmake -DARCHIVE=libtarvo_store.a -DNM=nm -P link_dependencies.cmake

execute_process(COMMAND ${NM} --undefined-only --demangle ${ARCHIVE}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[^\n]*(tarvo::account::|tarvo::file_watch::| curl_)[^\n]*" found "${undefined}")
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "tarvo_store needs code it must not depend on:\n${lines}")
endif()
