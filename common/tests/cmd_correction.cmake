zol_add_test(test_cmd_correction SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_correction.cpp LIBS ZolCommonFunc zoltestsupport)
