zol_add_test(test_zolcmd_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_zolcmd_settings.cpp LIBS ZolCommonFunc)
add_dependencies(test_zolcmd_settings zolcmd)
