zol_add_test(test_rtcm3bdsgal SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3bdsgal.cpp LIBS rtcm)
