zol_add_test(test_wmm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_wmm.cpp LIBS ZolCommonFunc)
