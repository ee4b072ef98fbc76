zol_add_test(test_rtcm3lock SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3lock.cpp LIBS rtcm)
