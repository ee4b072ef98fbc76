add_executable(bench_matrix ${CMAKE_CURRENT_SOURCE_DIR}/matrix_bench.cpp)
target_link_libraries(bench_matrix PRIVATE gnss benchmark::benchmark benchmark::benchmark_main)
