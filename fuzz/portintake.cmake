# A port's intake of what its client sends, above the framers: reads,
# pass-through, framing in a chosen receive mode and the handling of every
# frame. Seeds in corpus/portintake/ (first byte: receive mode, bit 7 a
# PASSBY destination; second: read size / 8; then the client's bytes).
#   build-fuzz/bin/fuzz_portintake fuzz/corpus/portintake
zol_fuzz_target(portintake SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/portintake_fuzz.cpp LIBS ZolCommonFunc osal)
