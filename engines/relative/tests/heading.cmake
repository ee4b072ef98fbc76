zol_add_test(test_heading_engine
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/heading_engine_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/heading_pairing_test.cpp
  LIBS relative gnss)
target_include_directories(test_heading_engine PRIVATE ${CMAKE_SOURCE_DIR}/gnss/tests ${CMAKE_SOURCE_DIR}/engines/pvt/tests)
