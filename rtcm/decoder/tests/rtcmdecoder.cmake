zol_add_test(test_rtcmdecoder
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdecoder.cpp
  LIBS rtcm)
