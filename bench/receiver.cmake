# The whole receiver's cost (needs the programs it starts and the harness).
add_executable(bench_receiver ${CMAKE_CURRENT_SOURCE_DIR}/receiver_bench.cpp)
target_link_libraries(bench_receiver PRIVATE zolreceiver benchmark::benchmark benchmark::benchmark_main)
add_dependencies(bench_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
# One short run at 10 Hz so CI proves it works; no figure is asserted.
add_test(NAME bench_receiver_runs COMMAND bench_receiver "--benchmark_filter=BM_ReceiverAtRate/10")
set_tests_properties(bench_receiver_runs PROPERTIES
                     ENVIRONMENT "ZOL_DATA_DIR=${ZOL_DATA_DIR};ZOL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZOL_BENCH_RECEIVER_SECONDS=3;ZOL_BENCH_RECEIVER_WARMUP=6"
                     FAIL_REGULAR_EXPRESSION "ERROR OCCURRED" TIMEOUT 300)
