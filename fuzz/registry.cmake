# libFuzzer target for the registry's registration datagrams.
zol_fuzz_target(registry SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_fuzz.cpp LIBS ZolCommonFunc osal)
