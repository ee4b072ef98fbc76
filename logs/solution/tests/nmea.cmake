zol_add_test(test_nmea SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_nmea.cpp LIBS logs_solution)
