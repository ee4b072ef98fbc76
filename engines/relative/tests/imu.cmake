zol_add_test(test_imu
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/imu_meas_test.cpp
  LIBS relative)
