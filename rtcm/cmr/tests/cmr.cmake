zol_add_test(test_cmr
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmr.cpp
  LIBS rtcm)
