zol_add_test(test_rtcm3framer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3framer.cpp LIBS rtcm)
