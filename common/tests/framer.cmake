zol_add_test(test_framer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_framer.cpp LIBS ZolCommonFunc)
