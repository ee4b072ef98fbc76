zol_add_test(test_perf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_perf.cpp LIBS ZolCommonFunc)
