zol_add_test(test_util SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_util.cpp LIBS ZolCommonFunc zoltestsupport)
