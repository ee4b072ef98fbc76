# RINEX readers of the offline tools (gnss/rinex: rtkreplay's observation and
# navigation readers): random text as an observation file (every epoch read)
# and as a navigation file (GPS, QZSS, GLONASS, Galileo and BDS records).
# Seeds in corpus/rinexreader/ (first byte: bit 0 reads the text as a
# navigation file).
#   build-fuzz/bin/fuzz_rinexreader fuzz/corpus/rinexreader
zol_fuzz_target(rinexreader
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rinexreader_fuzz.cpp
  LIBS gnss ZolCommonFunc osal)
