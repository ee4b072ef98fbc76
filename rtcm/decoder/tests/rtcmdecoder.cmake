zol_add_test(test_rtcmdecoder
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdecoder.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3roundtrip.cpp
  LIBS rtcm)
