add_executable(bench_engines ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_link_libraries(bench_engines PRIVATE pvt relative matchedrtk_core gnss benchmark::benchmark
                      benchmark::benchmark_main)
target_include_directories(bench_engines PRIVATE ${CMAKE_SOURCE_DIR}/gnss/tests ${CMAKE_SOURCE_DIR}/engines/pvt/tests)
target_compile_definitions(bench_engines PRIVATE ZOL_DATA_DIR="${ZOL_DATA_DIR}")
# Once with a tiny time budget so CI proves it runs; no timing is asserted.
add_test(NAME bench_engines_runs COMMAND bench_engines --benchmark_min_time=0.001
         "--benchmark_filter=BM_SinglePointEpochs|BM_Rtk|BM_SatellitePosition/0")
set_tests_properties(bench_engines_runs PROPERTIES ENVIRONMENT "ZOL_DATA_DIR=${ZOL_DATA_DIR};ZOL_BENCH_EPOCHS=40"
                     FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
