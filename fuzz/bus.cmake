# libFuzzer target for bus input: datagrams through the device's receive
# (header checks, control codes) and control messages through the handle
# (device tables, kept records).
zol_fuzz_target(bus SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bus_fuzz.cpp LIBS ZolCommonFunc osal)
