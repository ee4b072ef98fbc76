# Run by CTest when it starts (from the TEST_INCLUDE_FILES of a folder): one
# CTest entry per test suite of the program _zt_exe, "Suite.*", which runs
# that suite's cases in one process. The suites come from the program's own
# list (--gtest_list_tests), kept in _zt_list until the program is built
# anew (the build writes it: ZolTestList.cmake). Set before: _zt_exe,
# _zt_list, _zt_env, _zt_dir, _zt_name, _zt_cmake, _zt_list_script, _zt_labels.
set("${_zt_name}_SUITE_ENTRIES" "")
if(NOT EXISTS "${_zt_exe}")
  # Not built: an entry that fails, saying so.
  add_test("${_zt_name}_NOT_BUILT" "${_zt_name}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${_zt_list}" OR "${_zt_exe}" IS_NEWER_THAN "${_zt_list}")
  include("${_zt_list_script}")
endif()
file(STRINGS "${_zt_list}" _zt_suites)
foreach(_zt_entry IN LISTS _zt_suites)
  string(REGEX MATCH "^(.*) ([0-9]+)$" _zt_match "${_zt_entry}")
  set(_zt_suite "${CMAKE_MATCH_1}")
  add_test("${_zt_suite}.*" "${_zt_exe}" "--gtest_filter=${_zt_suite}.*")
  # The entries of the program, for the CPUs some of them declare
  # (zol_test_cpus in cmake/ZolTesting.cmake).
  list(APPEND "${_zt_name}_SUITE_ENTRIES" "${_zt_suite}.*")
  set_tests_properties("${_zt_suite}.*" PROPERTIES
                       WORKING_DIRECTORY "${_zt_dir}"
                       TIMEOUT 600
                       COST "${CMAKE_MATCH_2}"
                       ENVIRONMENT "${_zt_env}"
                       LABELS "${_zt_labels}")
endforeach()
