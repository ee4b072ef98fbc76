zol_add_test(test_cmd_serial SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_serial.cpp LIBS ZolCommonFunc zoltestsupport)
