zol_add_test(test_ssr
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ssr_test.cpp
  LIBS gnss)
