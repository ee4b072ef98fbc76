zol_add_test(test_lhgrd SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_lhgrd.cpp LIBS osal)
