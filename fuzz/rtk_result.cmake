# ZOLMain's intake of RTK results: the input is one control byte (bit 0: the
# current epoch is the result's own time, so that the time checks pass) and
# the result message that follows (StBuf_t header, binary log header,
# StEpochRec_t), cut to what arrived. MATCHEDPOSA, MATCHEDSOLUTIONA and
# MATCHEDRESULTB are requested on COM1, so that accepted results are
# formatted. Seeds in
# corpus/rtk_result/: results recorded from a running receiver (the
# MATCHEDRESULTB output of ZOLMain with the engine process beside it, on the
# static 2024 pair with its corrections).
#   build-fuzz/bin/fuzz_rtk_result -timeout=10 fuzz/corpus/rtk_result
zol_fuzz_target(rtk_result SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtk_result_fuzz.cpp LIBS mainfw)
