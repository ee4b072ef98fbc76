zol_add_test(test_rtcm3ephem SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3ephem.cpp LIBS rtcm)
