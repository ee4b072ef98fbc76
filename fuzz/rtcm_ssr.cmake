# libFuzzer target for the RTCM 3 SSR message decoder: the input is cut into
# messages (a length byte, then that many bytes) fed to one decoder, so that
# epochs spread over several messages are reached too. Seeds in
# corpus/rtcm_ssr/ (recorded 1059 and 1060 messages).
#   build-fuzz/bin/fuzz_rtcm_ssr fuzz/corpus/rtcm_ssr
zol_fuzz_target(rtcm_ssr SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_ssr_fuzz.cpp LIBS rtcm)
