zol_add_test(test_cmd_tev SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_tev.cpp LIBS ZolCommonFunc zoltestsupport)
