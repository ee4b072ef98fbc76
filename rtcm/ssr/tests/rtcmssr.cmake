zol_add_test(test_rtcm_ssr SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm_ssr.cpp LIBS rtcm)
