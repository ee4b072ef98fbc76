zol_add_test(test_cmd_netport SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_netport.cpp LIBS ZolCommonFunc zoltestsupport)
