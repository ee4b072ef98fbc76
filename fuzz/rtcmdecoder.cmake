# libFuzzer target for the correction-stream decoder object: the input is cut
# into correction frames of every kind (RTCM 3, RTCM 2.3, CMR, others), each
# with a payload length field that may claim more than arrived. Seeds in
# corpus/rtcmdecoder/ (per frame: kind selector, message number high and
# low byte, payload length, payload).
#   build-fuzz/bin/fuzz_rtcmdecoder fuzz/corpus/rtcmdecoder
zol_fuzz_target(rtcmdecoder SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtcmdecoder_fuzz.cpp LIBS rtcm)
