zol_add_test(test_tdif
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tdif_filter_test.cpp
  LIBS relative)
zol_add_test(test_tdif_engine
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tdif_engine_test.cpp
  LIBS relative pvt zolreplay)
# The engine driven over whole recordings.
zol_test_cpus(test_tdif_engine 1)
