zol_add_test(test_iono SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_iono.cpp LIBS gnss)
target_compile_definitions(test_iono PRIVATE GNSS_TEST_TOOLS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/tools")
