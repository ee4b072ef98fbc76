# libFuzzer target for the NVM items ZOLMain reads at start (NavRestore,
# EnvInit).
zol_fuzz_target(navrestore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/navrestore_fuzz.cpp LIBS mainfw)
