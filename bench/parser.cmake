add_executable(bench_parser ${CMAKE_CURRENT_SOURCE_DIR}/parser_bench.cpp)
target_link_libraries(bench_parser PRIVATE ZolCommonFunc benchmark::benchmark benchmark::benchmark_main)
# Once with a tiny time budget so CI proves it runs; no timing is asserted.
add_test(NAME bench_parser_runs COMMAND bench_parser --benchmark_min_time=0.001)
set_tests_properties(bench_parser_runs PROPERTIES FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
