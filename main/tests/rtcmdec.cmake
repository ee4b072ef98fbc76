zol_add_test(test_rtcmdec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec.cpp LIBS mainfw zoltestsupport)
