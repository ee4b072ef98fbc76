zol_add_test(test_library_smoke SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_library_smoke.cpp LIBS ZolCommonFunc)
