# libFuzzer target for the IMU decoders: any bytes as a stream of raw BMI055
# packets (each prefixed with a length byte) and as ADIS16xxx samples, with
# frame requests in between. Seeds in corpus/imu/.
#   build-fuzz/bin/fuzz_imu fuzz/corpus/imu
get_target_property(_rel_fuzz_instrumented relative ZOL_FUZZ_INSTRUMENTED)
if(NOT _rel_fuzz_instrumented)
  target_compile_options(relative PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  set_target_properties(relative PROPERTIES ZOL_FUZZ_INSTRUMENTED ON)
endif()
add_executable(fuzz_imu ${CMAKE_CURRENT_SOURCE_DIR}/imu_fuzz.cpp)
target_compile_options(fuzz_imu PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_imu PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_imu PRIVATE relative)
