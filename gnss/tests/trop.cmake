zol_add_test(test_trop SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_trop.cpp LIBS gnss)
target_compile_definitions(test_trop PRIVATE GNSS_TEST_TOOLS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/tools")
