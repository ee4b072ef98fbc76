zol_add_test(test_zolreplay SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_zolreplay.cpp LIBS zolreplay mainfw)

zol_add_test(test_replay_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_replay_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
target_compile_definitions(test_replay_receiver PRIVATE
  ZOL_DUMP_CHECK_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tests/rinex_dump_check.py")
add_dependencies(test_replay_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
# The paces on the wall clock are what these two check.
zol_test_cpus(test_replay_receiver 1 "^ReplayReceiver\\.APeriodPace" "^ReplayReceiver\\.AWallPeriod")
# ZOLMain at full pace with every log on COM2, which the test reads all along.
zol_test_cpus(test_replay_receiver 2 "^ReplayReceiver\\.CommandsAreTaken")

zol_add_test(test_lnav SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_lnav.cpp LIBS zolreplay)

zol_add_test(test_replay_equivalence SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_replay_equivalence.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_replay_equivalence ZOLMain zolbaseband zolregistry zolnvm zolport zolbus sppreplay)
# A receiver replaying a recording at full pace beside the offline engine.
zol_test_cpus(test_replay_equivalence 1 "^Files/NavigationFiles\\.")
