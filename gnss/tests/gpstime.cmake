zol_add_test(test_gpstime SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_gpstime.cpp LIBS gnss)
