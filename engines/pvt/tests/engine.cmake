zol_add_test(test_pvt_engine SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pvt_engine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pvt_rinex.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pvt_kalman.cpp
  LIBS pvt)
zol_add_test(test_pps_engine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pps_engine.cpp LIBS pvt)

# Fingerprint of the engine's outputs over the recordings, for comparing two
# builds bit for bit (scripts/golden-outputs).
add_executable(pvt_golden ${CMAKE_CURRENT_SOURCE_DIR}/tests/pvt_golden.cpp)
target_link_libraries(pvt_golden PRIVATE pvt)
