zol_add_test(test_dgps SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_dgps.cpp LIBS gnss)
