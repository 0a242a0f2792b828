# Run after a test binary is linked (cmake -P), when its tests are registered
# one CTest test per GoogleTest suite: lists the binary's tests and writes
# TEST_FILE, which adds one test per suite running all of its tests in one
# process, and sets TEST_LIST to the suites' names. Tests named DISABLED_ stay
# out, as GoogleTest leaves them out of a run.
#   -D TEST_EXECUTABLE=... -D TEST_FILE=... -D TEST_LIST=... -D TEST_ENV=...
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE _out RESULT_VARIABLE _rc TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${_rc}):\n${_out}")
endif()
string(REPLACE ";" "\\;" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_suites)
set(_suite "")
set(_script "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #]+)\\.")
    set(_suite "${CMAKE_MATCH_1}")
  elseif(_suite AND _line MATCHES "^  ([^ #]+)")
    if(NOT _suite MATCHES "^DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      if(NOT _suite IN_LIST _suites)
        list(APPEND _suites "${_suite}")
        string(APPEND _script
          "add_test([==[${_suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
          "set_tests_properties([==[${_suite}]==] PROPERTIES ENVIRONMENT [==[${TEST_ENV}]==])\n")
      endif()
    endif()
  endif()
endforeach()
string(APPEND _script "set(${TEST_LIST} [==[${_suites}]==])\n")
file(WRITE "${TEST_FILE}" "${_script}")
