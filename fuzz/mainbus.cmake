# ZOLMain's handling of what other devices send it besides commands and
# baseband packages (system records, correction frames, RTK results,
# odometer, SSR, event, PPS and base records), message after message. Seeds
# in corpus/mainbus/ (per message: kind and sender byte, body length high and
# low byte, body).
#   build-fuzz/bin/fuzz_mainbus fuzz/corpus/mainbus
zol_fuzz_target(mainbus SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mainbus_fuzz.cpp LIBS mainfw)
