zol_add_benchmark(bench_engines RECORDINGS SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp
  LIBS pvt relative matchedrtk_core gnss
  QUICK_ARGS --benchmark_min_time=0.001 "--benchmark_filter=BM_SinglePointEpochs|BM_Rtk|BM_SatellitePosition/0"
  QUICK_ENV ZOL_BENCH_EPOCHS=40)
