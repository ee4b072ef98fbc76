zol_add_test(test_rtcmbit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmbit.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_bitio.cpp LIBS rtcm)
