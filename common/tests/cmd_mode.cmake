zol_add_test(test_cmd_mode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_mode.cpp LIBS ZolCommonFunc zoltestsupport)
