zol_add_test(test_obslogs_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_obslogs_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc
             WHOLE_SUITES ObsLogsStreams)
add_dependencies(test_obslogs_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
# Each run computes all along (a whole receiver replaying at full pace: the replay, ZOLMain and its ports):
# ObsLogsStreams 27.6 s of processor time, a case 10 to 12 s.
zol_test_cpus(test_obslogs_receiver 1)
