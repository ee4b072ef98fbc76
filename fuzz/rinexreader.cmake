# rtkreplay's input (observation epochs and ephemerides through the gnss
# library's RINEX reader): random text as an observation file (every epoch
# read) and as a navigation file (GPS, QZSS, GLONASS, Galileo and BDS
# records). Seeds in corpus/rinexreader/ (first byte: bit 0 reads the text
# as a navigation file).
#   build-fuzz/bin/fuzz_rinexreader fuzz/corpus/rinexreader
zol_fuzz_target(rinexreader
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rinexreader_fuzz.cpp
  LIBS rtkreplay_input gnss ZolCommonFunc osal)
