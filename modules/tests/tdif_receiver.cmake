zol_add_test(test_tdif_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_tdif_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc
             WHOLE_SUITES TdifReceiver)
add_dependencies(test_tdif_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
# Each run computes all along (a whole receiver replaying at full pace: the replay, ZOLMain and its ports):
# 9 to 10 s of processor time.
zol_test_cpus(test_tdif_receiver 1)
