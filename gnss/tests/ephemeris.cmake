zol_add_test(test_ephemeris SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_ephemeris.cpp LIBS gnss)
