zol_add_test(test_chan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_chan.cpp LIBS gnss)
