# libFuzzer target for the correction-stream decoder object: the input is cut
# into correction frames of every kind (RTCM 3, RTCM 2.3, CMR, others), each
# with a payload length field that may claim more than arrived. Seeds in
# corpus/rtcmdecoder/ (per frame: kind selector, message number high and
# low byte, payload length, payload).
#   build-fuzz/bin/fuzz_rtcmdecoder fuzz/corpus/rtcmdecoder
get_target_property(_rd_fuzz_instrumented rtcm ZOL_FUZZ_INSTRUMENTED)
if(NOT _rd_fuzz_instrumented)
  target_compile_options(rtcm PRIVATE -fsanitize=fuzzer-no-link)
  set_target_properties(rtcm PROPERTIES ZOL_FUZZ_INSTRUMENTED ON)
endif()
add_executable(fuzz_rtcmdecoder ${CMAKE_CURRENT_SOURCE_DIR}/rtcmdecoder_fuzz.cpp)
target_compile_options(fuzz_rtcmdecoder PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_rtcmdecoder PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_rtcmdecoder PRIVATE rtcm)
