# libFuzzer target for the RTCM 2.3 and CMR decoders: any bytes as a message
# payload (first byte: which decoder and the receiver time), and as a byte
# stream through the RTCM 2.3 framer into the decoder. Seeds in corpus/rtcm2/.
#   build-fuzz/bin/fuzz_rtcm2 fuzz/corpus/rtcm2
get_target_property(_re_fuzz_instrumented rtcm ZOL_FUZZ_INSTRUMENTED)
if(NOT _re_fuzz_instrumented)
  target_compile_options(rtcm PRIVATE -fsanitize=fuzzer-no-link)
  set_target_properties(rtcm PROPERTIES ZOL_FUZZ_INSTRUMENTED ON)
endif()
add_executable(fuzz_rtcm2 ${CMAKE_CURRENT_SOURCE_DIR}/rtcm2_fuzz.cpp)
target_compile_options(fuzz_rtcm2 PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_rtcm2 PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_rtcm2 PRIVATE rtcm)
