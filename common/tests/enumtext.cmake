zol_add_test(test_enumtext SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_enumtext.cpp LIBS ZolCommonFunc)
