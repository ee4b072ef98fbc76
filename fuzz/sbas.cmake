zol_fuzz_target(sbas_message SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sbas_message_fuzz.cpp LIBS gnss)
