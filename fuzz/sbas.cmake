add_executable(fuzz_sbas_message ${CMAKE_CURRENT_SOURCE_DIR}/sbas_message_fuzz.cpp)
target_compile_options(fuzz_sbas_message PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_sbas_message PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_sbas_message PRIVATE gnss)
