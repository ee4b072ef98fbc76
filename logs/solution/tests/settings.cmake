zol_add_test(test_settinglogs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_settinglogs.cpp LIBS logs_solution)
