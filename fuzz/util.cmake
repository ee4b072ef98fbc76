zol_fuzz_target(util_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/util_text_fuzz.cpp LIBS ZolCommonFunc)
