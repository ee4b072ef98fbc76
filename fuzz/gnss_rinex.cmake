# The gnss library's RINEX reader, files read by path (first byte: bit 0
# reads the text as a navigation file, else as an observation file). Seeds
# in corpus/gnss_rinex/.
#   build-fuzz/bin/fuzz_gnss_rinex fuzz/corpus/gnss_rinex
zol_fuzz_target(gnss_rinex SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gnss_rinex_fuzz.cpp LIBS gnss ZolCommonFunc osal)
