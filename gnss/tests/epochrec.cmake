zol_add_test(test_epochrec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_epochrec.cpp LIBS gnss)
