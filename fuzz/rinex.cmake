# The RINEX reader (gnss/rinex) as the replay device uses it: random text as
# an observation file (every epoch converted into baseband observations) and
# as a navigation file (every record converted into ephemeris records). Seeds
# in corpus/rinex/ (first byte: bit 0 reads the text as a navigation file).
#   build-fuzz/bin/fuzz_rinex fuzz/corpus/rinex
set(_rinex_dir ${CMAKE_SOURCE_DIR}/devices/zolbaseband)
zol_fuzz_target(rinex
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rinex_fuzz.cpp ${_rinex_dir}/ObsConverter.cpp
  LIBS gnss ZolCommonFunc osal)
