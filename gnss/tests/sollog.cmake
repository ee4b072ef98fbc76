zol_add_test(test_sollog SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_sollog.cpp LIBS gnss)
