add_executable(fuzz_util_text ${CMAKE_CURRENT_SOURCE_DIR}/util_text_fuzz.cpp)
target_compile_options(fuzz_util_text PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_util_text PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_util_text PRIVATE ZolCommonFunc)
