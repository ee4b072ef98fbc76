zol_add_test(test_nmea SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_nmea.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_nmea_logs.cpp LIBS logs_solution)
zol_add_test(test_nmea_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_nmea_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_nmea_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
zol_add_test(test_heading_logs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_headinglogs.cpp
             LIBS logs_solution zoltestsupport)
# The receiver computes all along (a whole receiver replaying at full pace: the replay, ZOLMain and its ports):
# 22 s of processor time.
zol_test_cpus(test_nmea_receiver 1)
