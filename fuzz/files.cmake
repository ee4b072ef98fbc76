# libFuzzer target for files read from the run-time root: logcount.conf and
# the geoid grid file.
zol_fuzz_target(files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/files_fuzz.cpp LIBS ZolCommonFunc osal)
