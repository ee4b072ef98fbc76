# Baseband package intake: random packages through both passes, and the
# half-epoch package each one yields parsed again. The intake's sources are
# compiled into the target so that all of them are instrumented. Seeds in
# corpus/bbintake/ (first byte: bit 0 logs every 25 ms, bit 1 a 50 ms
# baseband, bit 2 dual-antenna mode; the package follows).
#   build-fuzz/bin/fuzz_bbintake fuzz/corpus/bbintake
file(GLOB _bbintake_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/main/bb/*.cpp)
zol_fuzz_target(bbintake SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bbintake_fuzz.cpp ${_bbintake_sources}
                LIBS gnss ZolCommonFunc osal)
