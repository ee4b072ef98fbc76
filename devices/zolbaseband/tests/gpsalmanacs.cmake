zol_add_test(test_gpsalmanacs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_gpsalmanacs.cpp LIBS zolreplay)
