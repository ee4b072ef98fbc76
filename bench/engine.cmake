zol_add_benchmark(bench_engines RECORDINGS SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp
  LIBS pvt relative matchedrtk_core gnss
  QUICK_ARGS --benchmark_min_time=0.001 "--benchmark_filter=BM_SinglePointEpochs|BM_Rtk|BM_SatellitePosition/0"
  QUICK_ENV ZOL_BENCH_EPOCHS=40)

# sppreplay: the single-point engine over RINEX files as a whole program,
# timed beside rnx2rtkp single by scripts/bench.
add_executable(sppreplay ${CMAKE_CURRENT_SOURCE_DIR}/spp_replay.cpp)
target_compile_definitions(sppreplay PRIVATE ZOL_DATA_DIR="${ZOL_DATA_DIR}")
target_link_libraries(sppreplay PRIVATE mainfw pvt gnss zolreplay zoltestsupport)
zol_install_program(sppreplay)
add_dependencies(test_programs sppreplay)
add_test(NAME sppreplay_runs
  COMMAND sppreplay ${ZOL_DATA_DIR}/anchors/rinex/static_1m_2024/rover.obs
          ${ZOL_DATA_DIR}/anchors/rinex/static_1m_2024/base.nav ${CMAKE_CURRENT_BINARY_DIR}/sppreplay_runs.txt)
set_tests_properties(sppreplay_runs PROPERTIES PASS_REGULAR_EXPRESSION "summary epochs=[1-9][0-9]* solved=[1-9]")
