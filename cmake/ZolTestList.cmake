# Writes the test suites of the program _zt_exe, each with the number of its
# cases, to _zt_list (from the program's own --gtest_list_tests). Run after
# the program is linked (cmake -P, so that the build lists the programs side
# by side), and by ZolTestSuites.cmake for a list missing or older than its
# program. Set before: _zt_exe, _zt_list, _zt_dir, _zt_cmake (the cmake
# program).
# Listing needs no leak check (a fifth of a sanitized program's start and
# end).
execute_process(COMMAND "${_zt_cmake}" -E env ASAN_OPTIONS=detect_leaks=0 "${_zt_exe}" --gtest_list_tests
                WORKING_DIRECTORY "${_zt_dir}"
                TIMEOUT 60
                OUTPUT_VARIABLE _zt_out
                ERROR_VARIABLE _zt_err
                RESULT_VARIABLE _zt_rc)
if(NOT _zt_rc EQUAL 0)
  message(FATAL_ERROR "${_zt_exe} --gtest_list_tests failed (${_zt_rc}):\n${_zt_out}${_zt_err}")
endif()
# Suite lines start in the first column ("Suite." or "Prefix/Suite.", a
# typed suite's "  # TypeParam = ..." after it); case lines are indented.
# Each suite is written with the number of its cases, which is its cost:
# without earlier timings, CTest starts the larger suites first.
set(_zt_text "")
set(_zt_suite "")
set(_zt_cases 0)
# The comments after a name ("# GetParam() = ...") may hold any character.
string(REGEX REPLACE "[ ]*#[^\n]*" "" _zt_out "${_zt_out}")
string(REGEX REPLACE "[][;\\]" "" _zt_out "${_zt_out}")
string(REPLACE "\n" ";" _zt_lines "${_zt_out}")
foreach(_zt_line IN LISTS _zt_lines ITEMS "<end>")
  if(_zt_line MATCHES "^([^ ][^ ]*)\\.$" OR _zt_line STREQUAL "<end>")
    if(NOT _zt_suite STREQUAL "")
      string(APPEND _zt_text "${_zt_suite} ${_zt_cases}\n")
    endif()
    set(_zt_suite "${CMAKE_MATCH_1}")
    set(_zt_cases 0)
  elseif(_zt_line MATCHES "^  [^ ]")
    math(EXPR _zt_cases "${_zt_cases} + 1")
  endif()
endforeach()
file(WRITE "${_zt_list}" "${_zt_text}")
