zol_add_test(test_rtcm3msg
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3msg_v31.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3msg_msm.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3msg_recorded.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3msg_msmbody.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3msg_legacyview.cpp
  LIBS rtcm)
