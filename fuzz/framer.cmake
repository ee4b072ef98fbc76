add_executable(fuzz_framer ${CMAKE_CURRENT_SOURCE_DIR}/framer_fuzz.cpp)
target_compile_options(fuzz_framer PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_framer PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_framer PRIVATE ZolCommonFunc)
