zol_add_test(test_parser
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_tables.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_fields.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_parser.cpp
  LIBS ZolCommonFunc zoltestsupport)
