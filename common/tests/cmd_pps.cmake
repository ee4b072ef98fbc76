zol_add_test(test_cmd_pps SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_pps.cpp LIBS ZolCommonFunc zoltestsupport)
