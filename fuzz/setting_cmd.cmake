add_executable(fuzz_setting_cmd ${CMAKE_CURRENT_SOURCE_DIR}/setting_cmd_fuzz.cpp)
target_compile_options(fuzz_setting_cmd PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_setting_cmd PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_setting_cmd PRIVATE ZolCommonFunc)
