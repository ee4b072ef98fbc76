zol_add_test(test_logforms SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_logforms.cpp LIBS logs_solution)
