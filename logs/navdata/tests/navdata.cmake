zol_add_test(test_navdata_logs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_navdata_logs.cpp LIBS logs_navdata)
zol_add_test(test_obslogs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_obslogs.cpp LIBS logs_navdata)
zol_add_test(test_correction_logs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_correction_logs.cpp LIBS logs_navdata)
