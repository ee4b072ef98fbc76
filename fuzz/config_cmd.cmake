# Network, protocol, position, switch and system command handlers and the log
# masking of their lines. Seeds in corpus/config_cmd/ (first byte: command).
#   build-fuzz/bin/fuzz_config_cmd fuzz/corpus/config_cmd
zol_fuzz_target(config_cmd SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_cmd_fuzz.cpp LIBS ZolCommonFunc)
