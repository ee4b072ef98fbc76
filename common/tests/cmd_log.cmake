zol_add_test(test_cmd_log SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_log.cpp LIBS ZolCommonFunc zoltestsupport)
