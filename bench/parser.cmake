zol_add_benchmark(bench_parser SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/parser_bench.cpp LIBS ZolCommonFunc
  QUICK_ARGS --benchmark_min_time=0.001)
