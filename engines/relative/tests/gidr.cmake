zol_add_test(test_gidr
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/gidr_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/gidr_sim.cpp
  LIBS relative)
# The engine driven over simulated drives.
zol_test_cpus(test_gidr 1)
