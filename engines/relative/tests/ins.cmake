zol_add_test(test_ins
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ins_math_test.cpp
  LIBS relative)
