# The RTK engine process's device message handling: the input is a sequence
# of whole bus messages (StBuf_t header and body, back to back, each as long
# as its size word says or as what is left) handed one by one to a fresh
# CMatchedRTKDev, every one followed by an epoch attempt, so that commands,
# ephemerides, ionosphere logs, rover and base epochs all reach the engine
# and its ambiguity search. Odd-sized inputs drive a heading instance. Seeds
# in corpus/mrtk_device/: the messages ZOLMain sent to MRTK0 on a running
# receiver (zolbus recv MRTK0 in the engine's place) while the static 2024
# pair was replayed with its corrections on COM2 (ephemerides and up to five
# seconds of epochs, so that one input stays well inside the 10-s limit).
#   build-fuzz/bin/fuzz_mrtk_device -timeout=10 -max_len=110000 fuzz/corpus/mrtk_device
zol_fuzz_target(mrtk_device SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mrtk_device_fuzz.cpp LIBS matchedrtk_core)
