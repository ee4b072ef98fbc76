zol_add_test(test_zolcmd SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_zolcmd.cpp LIBS ZolCommonFunc)
add_dependencies(test_zolcmd zolcmd)
