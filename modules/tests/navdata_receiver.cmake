zol_add_test(test_navdata_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_navdata_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc)
add_dependencies(test_navdata_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
# Each run computes all along (a whole receiver replaying at full pace: the replay, ZOLMain and its ports):
# 4 to 7 s of processor time.
zol_test_cpus(test_navdata_receiver 1)
