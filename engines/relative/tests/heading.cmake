zol_add_test(test_heading_engine
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/heading_engine_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/heading_pairing_test.cpp
  LIBS relative gnss)
