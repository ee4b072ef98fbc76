zol_add_test(test_matrix SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_matrix.cpp LIBS gnss)
