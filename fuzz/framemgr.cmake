# Correction frames through ZOLMain's correction module (the frame manager
# around the decoder object), frame after frame with a rover time from the
# input. Seeds in corpus/framemgr/: the RTCM 3 and RTCM 2 recordings under
# data/anchors, cut into frames (4 bytes of time, then per frame: kind byte,
# length high and low byte, [message number high and low byte,] payload).
#   build-fuzz/bin/fuzz_framemgr fuzz/corpus/framemgr
zol_fuzz_target(framemgr SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/framemgr_fuzz.cpp LIBS mainfw)
