# libFuzzer target for RTCM 3 input: bytes through the stream framer in reads
# of a chosen size, every frame through the message class of its number
# (decode bounded by the body, then encode and decode again), and the raw
# input as a body of every class. Seeds in corpus/rtcm3/ (first byte: read
# size - 1).
#   build-fuzz/bin/fuzz_rtcm3 fuzz/corpus/rtcm3
get_target_property(_rtcm_fuzz_instrumented rtcm ZOL_FUZZ_INSTRUMENTED)
if(NOT _rtcm_fuzz_instrumented)
  target_compile_options(rtcm PRIVATE -fsanitize=fuzzer-no-link)
  set_target_properties(rtcm PROPERTIES ZOL_FUZZ_INSTRUMENTED ON)
endif()
add_executable(fuzz_rtcm3 ${CMAKE_CURRENT_SOURCE_DIR}/rtcm3_fuzz.cpp)
target_compile_options(fuzz_rtcm3 PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_rtcm3 PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_rtcm3 PRIVATE rtcm)
