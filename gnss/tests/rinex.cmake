zol_add_test(test_rinex SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rinex.cpp LIBS gnss)
