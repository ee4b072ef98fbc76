zol_add_test(test_coord SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_coord.cpp LIBS gnss)
