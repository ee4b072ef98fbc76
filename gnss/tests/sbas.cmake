zol_add_test(test_sbas
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sbas_tables_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sbas_message_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sbas_store_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sbas_realdata_test.cpp
  LIBS gnss)
