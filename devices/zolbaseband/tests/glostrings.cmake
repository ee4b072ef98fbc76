zol_add_test(test_glostrings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_glostrings.cpp LIBS zolreplay)
