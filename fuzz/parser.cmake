# libFuzzer target for the command parser: any bytes as a command message
# body. Seeds in corpus/parser/.
#   build-fuzz/bin/fuzz_parser -max_len=2048 fuzz/corpus/parser
zol_fuzz_target(parser SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/parser_fuzz.cpp LIBS ZolCommonFunc)
