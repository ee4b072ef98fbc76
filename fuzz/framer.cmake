# libFuzzer target for the input framers: random bytes through every framer,
# alone and under automatic detection, in reads of chosen sizes. Seeds in
# corpus/framer/ (first byte: framer mode, second: read size - 1).
#   build-fuzz/bin/fuzz_framer fuzz/corpus/framer
get_target_property(_zcf_fuzz_instrumented ZolCommonFunc ZOL_FUZZ_INSTRUMENTED)
if(NOT _zcf_fuzz_instrumented)
  target_compile_options(ZolCommonFunc PRIVATE -fsanitize=fuzzer-no-link)
  set_target_properties(ZolCommonFunc PROPERTIES ZOL_FUZZ_INSTRUMENTED ON)
endif()
add_executable(fuzz_framer ${CMAKE_CURRENT_SOURCE_DIR}/framer_fuzz.cpp)
target_compile_options(fuzz_framer PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_framer PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_framer PRIVATE ZolCommonFunc)
