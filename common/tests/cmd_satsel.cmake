zol_add_test(test_cmd_satsel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_satsel.cpp LIBS ZolCommonFunc zoltestsupport)
