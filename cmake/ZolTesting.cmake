# zol_add_test(NAME SOURCES... [LIBS libs...] [WHOLE_SUITES suites...])
# One test executable per area. The cases of an end-to-end area (a name
# ending in "_receiver", or listed in ZOL_TESTS_CASE_BY_CASE) are each a
# CTest entry of their own, so that they run side by side, but for the
# suites named in WHOLE_SUITES: their cases read one receiver the suite
# starts once (a replay that costs far more than what each case does with
# its output), so each of them is one entry, "Suite.*", one process; the
# cases of
# every other area run one test suite to a process, a CTest entry named
# "Suite.*": the start and end of a sanitized test program cost about half
# a second of processor time, far more than most cases take, and over two
# thousand of them made up half of the test stage's time on two cores.
# Tests find recorded data through ZOL_DATA_DIR, the built programs through
# ZOL_BIN_DIR and the source tree through ZOL_SOURCE_DIR (never through
# __FILE__, which ccache may make relative).
# A test that sets no run-time root of its own still never writes into the
# run-time root and NVM folder a running receiver uses: it lands here.
# Short (the run-time root has a length limit) and one per build folder.
string(MD5 _zol_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_zol_build_hash}" 0 8 _zol_build_hash)
set(ZOL_TEST_FALLBACK_ROOT "/tmp/zt-${_zol_build_hash}" CACHE INTERNAL "")
file(MAKE_DIRECTORY ${ZOL_TEST_FALLBACK_ROOT})
# The geoid grid every test and every receiver it starts takes heights above
# the geoid from (VELMARO_DATA_NAME): without one the undulation is 0 on both
# sides and a geoid fault goes unseen. scripts/setup installs it (proj-data);
# the tests that rely on it fail, never skip, when it cannot be read.
set(ZOL_GEOID_GRID "/usr/share/proj/egm96_15.gtx" CACHE FILEPATH "Geoid grid the tests use")
if(NOT EXISTS "${ZOL_GEOID_GRID}")
  message(WARNING "Geoid grid ${ZOL_GEOID_GRID} not found: run scripts/setup (the geoid tests will fail)")
endif()

# Areas whose cases start whole programs and last seconds to a minute each,
# besides the "_receiver" ones: one CTest entry per case. (The offline RTK
# replays of test_rtkreplay, twelve cases that each run the sanitized engine
# over whole recordings, took 200 s as one entry at eight tests on two cores,
# and a fresh clone started that entry a third of the way in: the run ended
# on it.)
# The port's own tests (two cases of half a minute among many short ones)
# and the drives of the inertial and time-differenced engines (several cases
# of 10 to 40 s of processor time each) too: as one entry of a suite's
# cost, each started among the last and the run ended on it.
set(ZOL_TESTS_CASE_BY_CASE test_run test_port_restart test_zoldevices test_replay_equivalence test_programs
    test_rtkreplay test_compare test_port_lines test_zolport test_gidr test_tdif_engine)
# The threaded parts' tests, labelled "tsan": a ThreadSanitizer build
# (ZOL_TSAN) builds them and the programs they start (target tsan_all) and
# runs them (ctest -L tsan). The bus, the device bases, the NVM store, the
# port, the registry, the OS layer's locks and log, and a whole receiver
# whose ports restart.
set(ZOL_TSAN_TESTS test_osal test_bus test_device test_deviceio test_zolnvm test_zolport test_zolport_commands
    test_zolregistry test_port_restart test_port_lines)
# Without the timings of an earlier run (a fresh clone), CTest starts the
# entries of the highest cost first: the end-to-end cases, which last tens of
# seconds and mostly wait, go first, so that none of them starts last.
set(ZOL_TESTS_E2E_COST 100)
# A suite of end-to-end cases in one process lasts longer than any one case.
set(ZOL_TESTS_WHOLE_SUITE_COST 1000)
set(ZOL_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZolTestSuites.cmake")
set(ZOL_TEST_LIST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZolTestList.cmake")

# The compile flags every test program shares (the precompiled header below
# is only taken by a compile with the flags it was made with).
function(zol_test_compile_flags name)
  if(ZOL_DEBUG_TEST_FLAGS)
    separate_arguments(_zt_debug_flags UNIX_COMMAND "${ZOL_DEBUG_TEST_FLAGS}")
    target_compile_options(${name} PRIVATE "$<$<CONFIG:Debug>:${_zt_debug_flags}>")
  endif()
  if(ZOL_TSAN)
    # Test programs unoptimized: the races looked for are in the code they
    # drive, which keeps the build's -O1.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_compile_definitions(${name} PRIVATE
    ZOL_DATA_DIR="${ZOL_DATA_DIR}"
    ZOL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZOL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(_zol_test_launcher)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${_zol_test_launcher}")
  endif()
endfunction()

# One precompiled header of GoogleTest and the standard headers most tests
# include, made once and taken by every test object: parsing them took about
# two seconds of processor time in every sanitized test object, an eighth of
# what the test objects take to compile.
# It is made by a test program of its own that holds no test, so that it
# carries exactly the test programs' flags (GCC's -Winvalid-pch, an error
# under -Werror, says when a compile cannot take it). ZOL_TEST_PCH=OFF
# compiles every test object from its own includes alone.
option(ZOL_TEST_PCH "Compile the test programs with one precompiled header" ON)
# ccache caches a compile that takes a precompiled header only when told to
# overlook the header's macros and time stamps; without that every test
# object would be compiled afresh on every build. The settings in force are
# kept (read from ccache when configuring) and these two added, for the test
# programs only.
set(_zol_test_launcher "")
if(ZOL_TEST_PCH AND CCACHE_PROGRAM)
  execute_process(COMMAND "${CCACHE_PROGRAM}" --get-config sloppiness
                  OUTPUT_VARIABLE _zol_sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _zol_sloppiness_rc ERROR_QUIET)
  if(NOT _zol_sloppiness_rc EQUAL 0)
    set(_zol_sloppiness "")
  endif()
  string(REPLACE " " "" _zol_sloppiness "${_zol_sloppiness}")
  string(REPLACE "," ";" _zol_sloppiness "${_zol_sloppiness}")
  list(APPEND _zol_sloppiness pch_defines time_macros)
  list(REMOVE_DUPLICATES _zol_sloppiness)
  list(REMOVE_ITEM _zol_sloppiness "")
  list(JOIN _zol_sloppiness "," _zol_sloppiness)
  set(_zol_test_launcher env "CCACHE_SLOPPINESS=${_zol_sloppiness}" "${CCACHE_PROGRAM}")
endif()
if(ZOL_TEST_PCH)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/zol_test_pch.cpp"
       CONTENT "// Makes the test programs' precompiled header (cmake/ZolTesting.cmake).\n")
  add_executable(zol_test_pch EXCLUDE_FROM_ALL "${CMAKE_BINARY_DIR}/zol_test_pch.cpp")
  target_link_libraries(zol_test_pch PRIVATE GTest::gmock GTest::gtest_main pthread)
  zol_test_compile_flags(zol_test_pch)
  # The headers included by about twenty test sources or more; those of a
  # handful (<regex>, sockets) stay with them.
  target_precompile_headers(zol_test_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <fstream> <iterator> <limits> <map> <memory> <random> <set> <sstream>
    <string> <thread> <vector>
    <sys/stat.h> <unistd.h>)
endif()

# A test program of several sources is compiled as one unit: each of its
# sanitized objects generated its own copy of the GoogleTest and standard
# templates they share, and that code generation, not the parsing the
# precompiled header saves, is most of a test object's compile time (the
# seven sources of test_rtcmenc_receiver: 28 s of processor time apart, 19 s
# as one). ZOL_TEST_UNITY=OFF compiles each source apart (an edit of one
# then compiles only that one). The programs in ZOL_TESTS_APART stay apart:
# their sources keep helpers and fixtures of the same names in unnamed
# namespaces, which clash in one unit.
option(ZOL_TEST_UNITY "Compile a test program of several sources as one unit" ON)
set(ZOL_TESTS_APART test_artk test_heading_engine test_lsq test_mainenv test_nmea test_rtcm3encoder test_sbas
    test_solution_logs)

function(zol_add_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;LIBS;WHOLE_SUITES" ${ARGN})
  add_executable(${name} ${ZT_SOURCES} ${ZT_UNPARSED_ARGUMENTS})
  list(LENGTH ZT_SOURCES _zt_sources)
  list(LENGTH ZT_UNPARSED_ARGUMENTS _zt_more)
  math(EXPR _zt_sources "${_zt_sources} + ${_zt_more}")
  if(ZOL_TEST_UNITY AND _zt_sources GREATER 1 AND NOT name IN_LIST ZOL_TESTS_APART)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} zoltestsupport GTest::gmock GTest::gtest_main pthread)
  zol_test_compile_flags(${name})
  if(ZOL_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM zol_test_pch)
  endif()
  set(_zt_env
    "ZOL_DATA_DIR=${ZOL_DATA_DIR}"
    "ZOL_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "ZOL20_PROC_PATH=${ZOL_TEST_FALLBACK_ROOT}"
    "ZOL_NVM_DIR=${ZOL_TEST_FALLBACK_ROOT}/nvm"
    "VELMARO_DATA_NAME=${ZOL_GEOID_GRID}")
  set(_zt_labels "")
  if(name IN_LIST ZOL_TSAN_TESTS)
    set(_zt_labels tsan)
  endif()
  if(name MATCHES "_receiver$" OR name IN_LIST ZOL_TESTS_CASE_BY_CASE)
    # Listed by the build, right after the program is linked: the build
    # lists programs side by side, CTest would list them one after another
    # before it starts the first test.
    set(_zt_whole_filter "")
    foreach(_zt_suite IN LISTS ZT_WHOLE_SUITES)
      string(APPEND _zt_whole_filter ":${_zt_suite}.*")
    endforeach()
    if(_zt_whole_filter)
      string(SUBSTRING "${_zt_whole_filter}" 1 -1 _zt_whole_filter)
      set(_zt_whole_filter "-${_zt_whole_filter}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE POST_BUILD
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${_zt_whole_filter}"
      PROPERTIES TIMEOUT 300)
    foreach(_zt_suite IN LISTS ZT_WHOLE_SUITES)
      add_test(NAME "${_zt_suite}.*" COMMAND ${name} "--gtest_filter=${_zt_suite}.*"
               WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
      set_property(GLOBAL APPEND PROPERTY "ZOL_WHOLE_SUITE_ENTRIES_${name}" "${_zt_suite}.*")
      # A suite renamed in the program but not here would run no case and
      # pass: the entry fails instead. Started first (the highest cost).
      set_tests_properties("${_zt_suite}.*" PROPERTIES
        ENVIRONMENT "${_zt_env}"
        LABELS "${_zt_labels}"
        TIMEOUT 900
        COST ${ZOL_TESTS_WHOLE_SUITE_COST}
        FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests from 0 test suites ran")
    endforeach()
    # The environment is set on the discovered tests by a script that runs
    # after discovery: an ENVIRONMENT list handed to gtest_discover_tests
    # reaches the tests as its first variable only.
    set(_zt_env_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
    file(WRITE "${_zt_env_file}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${_zt_env}]==] COST ${ZOL_TESTS_E2E_COST} LABELS \"${_zt_labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_zt_env_file}")
    return()
  endif()
  # One entry per test suite, from what the program says it holds: listed
  # by the build whenever the program is linked (as the cases above are),
  # and by CTest when it starts should that list be missing or stale.
  set(_zt_list "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.txt")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-D_zt_exe=$<TARGET_FILE:${name}>" "-D_zt_list=${_zt_list}"
            "-D_zt_dir=${CMAKE_CURRENT_BINARY_DIR}" "-D_zt_cmake=${CMAKE_COMMAND}" -P "${ZOL_TEST_LIST_SCRIPT}"
    VERBATIM)
  set(_zt_suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  file(WRITE "${_zt_suites_file}"
    "set(_zt_exe [==[${CMAKE_BINARY_DIR}/bin/${name}]==])\n"
    "set(_zt_list [==[${_zt_list}]==])\n"
    "set(_zt_cmake [==[${CMAKE_COMMAND}]==])\n"
    "set(_zt_list_script [==[${ZOL_TEST_LIST_SCRIPT}]==])\n"
    "set(_zt_env [==[${_zt_env}]==])\n"
    "set(_zt_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(_zt_name ${name})\n"
    "set(_zt_labels \"${_zt_labels}\")\n"
    "include([==[${ZOL_TEST_SUITES_SCRIPT}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_zt_suites_file}")
endfunction()

# zol_folder_library(NAME LIBS...)
# A static library of every .cpp below the calling folder (tests/ excluded);
# each area's tests are declared in tests/<area>.cmake. An empty folder
# gives an interface library so that dependants link before the first
# source lands.
macro(zol_folder_library name)
  file(GLOB_RECURSE _zfl_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _zfl_sources EXCLUDE REGEX "/tests/")
  if(_zfl_sources)
    add_library(${name} STATIC ${_zfl_sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  file(GLOB _zfl_test_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cmake)
  foreach(part ${_zfl_test_parts})
    include(${part})
  endforeach()
endmacro()

# zol_test_cpus(NAME CPUS [PATTERNS...])
# The share of a CPU the CTest entries of the test program NAME keep busy,
# all of them or those whose names match one of the regular expressions
# PATTERNS, in quarters: 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75 or 2. Every
# test that computes (a replay at full pace, an engine over a recording) or
# keeps real time (a replay paced on the wall clock, a relay loop, a bound
# on wall time) declares it, its measured processor time over its wall time
# rounded up to a quarter, the measurement beside the declaration; a test
# that only waits (a start, a restart, a port's answer) declares none. The
# entries ask for it as slots of the resource "cpus" (RESOURCE_GROUPS), four
# a CPU, which scripts/test gives as many as the quarters of a CPU it may
# use (in a resource file it writes for ctest): together the running
# entries never ask for more processor time than the machine has, however
# many run side by side (-j), while the waiting ones fill the rest.
# PROCESSORS, the declaration rounded up to whole CPUs, says the same to a
# plain `ctest -j N` (which caps it at N, so there it only thins out what
# runs beside them). A later call for the same entry holds over an earlier
# one.
set(ZOL_TEST_QUARTERS 0.25 0.5 0.75 1 1.25 1.5 1.75 2)
function(zol_test_cpus name cpus)
  # scripts/test gives two CPUs at least; an entry that asked for more than
  # a run has would not run at all.
  list(FIND ZOL_TEST_QUARTERS "${cpus}" _zc_at)
  if(_zc_at LESS 0)
    message(FATAL_ERROR "zol_test_cpus(${name} ${cpus}): an entry declares a quarter of a CPU up to 2 CPUs "
                        "(${ZOL_TEST_QUARTERS})")
  endif()
  math(EXPR _zc_slots "${_zc_at} + 1")
  set(_zc_regex "")
  foreach(_zc_pattern IN LISTS ARGN)
    string(APPEND _zc_regex "|(${_zc_pattern})")
  endforeach()
  if(_zc_regex)
    string(SUBSTRING "${_zc_regex}" 1 -1 _zc_regex)
  else()
    set(_zc_regex ".")
  endif()
  # CTest adds the groups of a second RESOURCE_GROUPS to those of the
  # first, so each entry is given its CPUs once: the program's declarations
  # so far, the last that matches holding.
  set_property(GLOBAL APPEND PROPERTY "ZOL_TEST_CPUS_${name}" "${_zc_slots}" "${_zc_regex}")
  get_property(_zc_declared GLOBAL PROPERTY "ZOL_TEST_CPUS_${name}")
  # The entries made when CTest starts (the cases a build listed, the suites
  # of a program) are given their CPUs there, after them; the one-process
  # suites of a case-by-case program exist now and are given theirs below.
  set(_zc_script "foreach(_zc_entry IN LISTS ${name}_TESTS ${name}_SUITE_ENTRIES)\n  set(_zc_cpus \"\")\n")
  set(_zc_rest ${_zc_declared})
  while(_zc_rest)
    list(POP_FRONT _zc_rest _zc_n _zc_re)
    string(APPEND _zc_script "  if(_zc_entry MATCHES [==[${_zc_re}]==])\n    set(_zc_cpus ${_zc_n})\n  endif()\n")
  endwhile()
  string(APPEND _zc_script
    "  if(_zc_cpus)\n"
    "    math(EXPR _zc_whole \"(\${_zc_cpus} + 3) / 4\")\n"
    "    set_tests_properties(\"\${_zc_entry}\" PROPERTIES PROCESSORS \${_zc_whole} RESOURCE_GROUPS \"cpus:\${_zc_cpus}\")\n"
    "  endif()\n"
    "endforeach()\n")
  set(_zc_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_cpus.cmake")
  file(WRITE "${_zc_file}" "${_zc_script}")
  get_property(_zc_included DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(NOT _zc_file IN_LIST _zc_included)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_zc_file}")
  endif()
  get_property(_zc_whole GLOBAL PROPERTY "ZOL_WHOLE_SUITE_ENTRIES_${name}")
  foreach(_zc_entry IN LISTS _zc_whole)
    set(_zc_cpus "")
    set(_zc_rest ${_zc_declared})
    while(_zc_rest)
      list(POP_FRONT _zc_rest _zc_n _zc_re)
      if(_zc_entry MATCHES "${_zc_re}")
        set(_zc_cpus ${_zc_n})
      endif()
    endwhile()
    if(_zc_cpus)
      math(EXPR _zc_procs "(${_zc_cpus} + 3) / 4")
      set_tests_properties("${_zc_entry}" PROPERTIES PROCESSORS ${_zc_procs} RESOURCE_GROUPS "cpus:${_zc_cpus}")
    endif()
  endforeach()
endfunction()

# zol_entry_cpus(ENTRY CPUS)
# As zol_test_cpus, for one entry made by add_test (a script's).
function(zol_entry_cpus entry cpus)
  list(FIND ZOL_TEST_QUARTERS "${cpus}" _zc_at)
  if(_zc_at LESS 0)
    message(FATAL_ERROR "zol_entry_cpus(${entry} ${cpus}): an entry declares a quarter of a CPU up to 2 CPUs "
                        "(${ZOL_TEST_QUARTERS})")
  endif()
  math(EXPR _zc_slots "${_zc_at} + 1")
  math(EXPR _zc_whole "(${_zc_slots} + 3) / 4")
  set_tests_properties("${entry}" PROPERTIES PROCESSORS ${_zc_whole} RESOURCE_GROUPS "cpus:${_zc_slots}")
endfunction()
