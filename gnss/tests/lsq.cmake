zol_add_test(test_lsq SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_lsq.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_stationcodes.cpp LIBS gnss)
