zol_fuzz_target(setting_cmd SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/setting_cmd_fuzz.cpp LIBS ZolCommonFunc)
