# libFuzzer target for the RTCM 2.3 and CMR decoders: any bytes as a message
# payload (first byte: which decoder and the receiver time), and as a byte
# stream through the RTCM 2.3 framer into the decoder. Seeds in corpus/rtcm2/.
#   build-fuzz/bin/fuzz_rtcm2 fuzz/corpus/rtcm2
zol_fuzz_target(rtcm2 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtcm2_fuzz.cpp LIBS rtcm)
