zol_add_test(test_rtcm2
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm2_model.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm2_stream.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm2_decoder.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm2_encoder.cpp
  LIBS rtcm)
