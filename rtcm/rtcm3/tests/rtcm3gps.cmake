zol_add_test(test_rtcm3gps SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3gps.cpp LIBS rtcm)
