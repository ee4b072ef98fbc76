# libFuzzer target for the message 1104 classes.
zol_fuzz_target(rtcm1104 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtcm1104_fuzz.cpp LIBS rtcm)
