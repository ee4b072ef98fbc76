zol_add_test(test_portcmd SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_portcmd.cpp LIBS ZolCommonFunc zoltestsupport)
