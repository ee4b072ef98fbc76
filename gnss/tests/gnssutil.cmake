zol_add_test(test_gnssutil SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_gnssutil.cpp LIBS gnss)
