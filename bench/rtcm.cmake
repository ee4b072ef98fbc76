zol_add_benchmark(bench_rtcm RECORDINGS SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_bench.cpp LIBS mainfw rtcm gnss
  QUICK_ARGS --benchmark_min_time=0.001
             "--benchmark_filter=BM_Rtcm3FrameAndDecode/[02]|BM_Rtcm23FrameAndDecode|BM_Rtcm3MsmEncode|BM_CmrFrameAndDecode"
  QUICK_ENV ZOL_BENCH_EPOCHS=40)
# The port path runs on a private bus of its own.
add_dependencies(bench_rtcm zolregistry)
# The decode program timed as a whole process beside convbin.
add_executable(rtcmdecode ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_decode.cpp)
target_link_libraries(rtcmdecode PRIVATE mainfw zoltestsupport)
# It runs the decoder module on a private bus of its own.
add_dependencies(rtcmdecode zolregistry)
add_executable(rtcmstream ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_stream.cpp)
target_link_libraries(rtcmstream PRIVATE mainfw)
