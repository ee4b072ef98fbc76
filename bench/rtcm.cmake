add_executable(bench_rtcm ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_bench.cpp)
target_link_libraries(bench_rtcm PRIVATE rtcm gnss benchmark::benchmark benchmark::benchmark_main)
target_include_directories(bench_rtcm PRIVATE ${CMAKE_SOURCE_DIR}/gnss/tests ${CMAKE_SOURCE_DIR}/engines/pvt/tests)
target_compile_definitions(bench_rtcm PRIVATE ZOL_DATA_DIR="${ZOL_DATA_DIR}")
# Run once with a tiny time budget so CI proves it works; no timing is asserted.
add_test(NAME bench_rtcm_runs COMMAND bench_rtcm --benchmark_min_time=0.001
         "--benchmark_filter=BM_Rtcm3FrameAndDecode/[02]|BM_Rtcm23FrameAndDecode|BM_Rtcm3MsmEncode|BM_CmrFrameAndDecode")
set_tests_properties(bench_rtcm_runs PROPERTIES ENVIRONMENT "ZOL_DATA_DIR=${ZOL_DATA_DIR};ZOL_BENCH_EPOCHS=40"
                     FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
