# libFuzzer target for the port's record-to-text functions.
zol_fuzz_target(porttext SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/porttext_fuzz.cpp LIBS ZolCommonFunc)
