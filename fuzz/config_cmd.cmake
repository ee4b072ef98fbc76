# Network, protocol, position, switch and system command handlers and the log
# masking of their lines. Seeds in corpus/config_cmd/ (first byte: command).
#   build-fuzz/bin/fuzz_config_cmd fuzz/corpus/config_cmd
add_executable(fuzz_config_cmd ${CMAKE_CURRENT_SOURCE_DIR}/config_cmd_fuzz.cpp)
target_compile_options(fuzz_config_cmd PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_config_cmd PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_config_cmd PRIVATE ZolCommonFunc)
