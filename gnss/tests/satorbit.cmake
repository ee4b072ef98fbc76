zol_add_test(test_satorbit SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_satorbit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_satorbit_rinex.cpp
  LIBS gnss)
