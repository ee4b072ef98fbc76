# Run by CTest when it starts (from the TEST_INCLUDE_FILES of a folder): one
# CTest entry per test suite of the program _zt_exe, "Suite.*", which runs
# that suite's cases in one process. The suites come from the program's own
# list (--gtest_list_tests), kept in _zt_list until the program is built
# anew. Set before: _zt_exe, _zt_list, _zt_env, _zt_dir, _zt_name.
if(NOT EXISTS "${_zt_exe}")
  # Not built: an entry that fails, saying so.
  add_test("${_zt_name}_NOT_BUILT" "${_zt_name}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${_zt_list}" OR "${_zt_exe}" IS_NEWER_THAN "${_zt_list}")
  execute_process(COMMAND "${_zt_exe}" --gtest_list_tests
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
endif()
file(STRINGS "${_zt_list}" _zt_suites)
foreach(_zt_entry IN LISTS _zt_suites)
  string(REGEX MATCH "^(.*) ([0-9]+)$" _zt_match "${_zt_entry}")
  set(_zt_suite "${CMAKE_MATCH_1}")
  add_test("${_zt_suite}.*" "${_zt_exe}" "--gtest_filter=${_zt_suite}.*")
  set_tests_properties("${_zt_suite}.*" PROPERTIES
                       WORKING_DIRECTORY "${_zt_dir}"
                       TIMEOUT 600
                       COST "${CMAKE_MATCH_2}"
                       ENVIRONMENT "${_zt_env}")
endforeach()
