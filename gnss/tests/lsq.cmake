zol_add_test(test_lsq SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_lsq.cpp LIBS gnss)
