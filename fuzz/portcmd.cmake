# libFuzzer target for command records, command texts and provisioning
# arriving at a port device from the bus.
zol_fuzz_target(portcmd SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/portcmd_fuzz.cpp LIBS ZolCommonFunc osal)
