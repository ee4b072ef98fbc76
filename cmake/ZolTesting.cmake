# zol_add_test(NAME SOURCES... [LIBS libs...])
# One test executable per area; every test case becomes a CTest entry.
# Tests find recorded data through ZOL_DATA_DIR and the built programs
# through ZOL_BIN_DIR.
function(zol_add_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ZT_SOURCES} ${ZT_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} GTest::gmock GTest::gtest_main pthread)
  target_compile_definitions(${name} PRIVATE
    ZOL_DATA_DIR="${ZOL_DATA_DIR}"
    ZOL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300
               ENVIRONMENT "ZOL_DATA_DIR=${ZOL_DATA_DIR};ZOL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
