zol_add_test(test_bdsbas
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/bdsbas_test.cpp
  LIBS gnss)
