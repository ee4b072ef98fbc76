zol_add_test(test_rtcm3glo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcm3glo.cpp LIBS rtcm)
