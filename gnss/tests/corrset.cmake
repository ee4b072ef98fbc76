zol_add_test(test_corrset SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_corrset.cpp LIBS gnss)
