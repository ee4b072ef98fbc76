# The whole receiver's cost (needs the programs it starts and the harness);
# the quick run is one short window at 10 Hz.
zol_add_benchmark(bench_receiver SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/receiver_bench.cpp LIBS zolreceiver
  QUICK_ARGS "--benchmark_filter=BM_ReceiverAtRate/10"
  QUICK_ENV "ZOL_DATA_DIR=${ZOL_DATA_DIR}" "ZOL_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ZOL_BENCH_RECEIVER_SECONDS=3
            ZOL_BENCH_RECEIVER_WARMUP=6)
add_dependencies(bench_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
set_tests_properties(bench_receiver_runs PROPERTIES TIMEOUT 300)
