# libFuzzer target for RTCM 3 input: bytes through the stream framer in reads
# of a chosen size, every frame through the message class of its number
# (decode bounded by the body, then encode and decode again), and the raw
# input as the body of its own class and of one MSM class. The message objects
# live between inputs. Seeds in corpus/rtcm3/ (first byte: read
# size - 1).
#   build-fuzz/bin/fuzz_rtcm3 fuzz/corpus/rtcm3
zol_fuzz_target(rtcm3 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtcm3_fuzz.cpp LIBS rtcm)
