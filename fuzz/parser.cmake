# libFuzzer target for the command parser: any bytes as a command message
# body. Seeds in corpus/parser/.
#   build-fuzz/bin/fuzz_parser -max_len=2048 fuzz/corpus/parser
get_target_property(_zcf_fuzz_instrumented ZolCommonFunc ZOL_FUZZ_INSTRUMENTED)
if(NOT _zcf_fuzz_instrumented)
  target_compile_options(ZolCommonFunc PRIVATE -fsanitize=fuzzer-no-link)
  set_target_properties(ZolCommonFunc PROPERTIES ZOL_FUZZ_INSTRUMENTED ON)
endif()
add_executable(fuzz_parser ${CMAKE_CURRENT_SOURCE_DIR}/parser_fuzz.cpp)
target_compile_options(fuzz_parser PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_parser PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_parser PRIVATE ZolCommonFunc)
