zol_add_test(test_rtcm3encoder
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3encoder.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3encoder_rinex.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3signals.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3igmas.cpp
  LIBS rtcm)
