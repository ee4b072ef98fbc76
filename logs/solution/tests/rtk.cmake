zol_add_test(test_rtklogs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtklogs.cpp LIBS logs_solution)
