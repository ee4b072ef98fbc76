zol_add_test(test_pvt_solution SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_dop_records.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_srfilter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_chi2_thresholds.cpp
  LIBS pvt)
