# libFuzzer target for the IMU decoders: any bytes as a stream of raw BMI055
# packets (each prefixed with a length byte) and as ADIS16xxx samples, with
# frame requests in between. Seeds in corpus/imu/.
#   build-fuzz/bin/fuzz_imu fuzz/corpus/imu
zol_fuzz_target(imu SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imu_fuzz.cpp LIBS relative)
