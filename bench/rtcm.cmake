zol_add_benchmark(bench_rtcm RECORDINGS SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_bench.cpp LIBS rtcm gnss
  QUICK_ARGS --benchmark_min_time=0.001
             "--benchmark_filter=BM_Rtcm3FrameAndDecode/[02]|BM_Rtcm23FrameAndDecode|BM_Rtcm3MsmEncode|BM_CmrFrameAndDecode"
  QUICK_ENV ZOL_BENCH_EPOCHS=40)
