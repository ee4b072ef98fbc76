# libFuzzer target for NVM messages (the NVM device) and the saved
# configuration files read back from the run-time root.
zol_fuzz_target(nvm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nvm_fuzz.cpp LIBS ZolCommonFunc osal)
