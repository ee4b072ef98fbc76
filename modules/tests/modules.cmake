zol_add_test(test_pvtmgr SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pvtmgr.cpp
  LIBS mainfw zoltestsupport)
zol_add_test(test_pvt_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pvt_receiver.cpp
             LIBS zolreceiver ZolCommonFunc
             WHOLE_SUITES PvtReceiver)
add_dependencies(test_pvt_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
zol_add_test(test_best_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_best_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_best_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
zol_add_test(test_best_module SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_best_module.cpp
  LIBS mainfw zoltestsupport)
zol_add_test(test_pps_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pps_receiver.cpp
             LIBS zolreceiver ZolCommonFunc gnss)
add_dependencies(test_pps_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
zol_add_test(test_pvt2_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pvt2_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_pvt2_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
zol_add_test(test_single_modules SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_single_modules.cpp
  LIBS mainfw zoltestsupport)
zol_add_test(test_sbas_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_sbas_receiver.cpp
             LIBS zolreceiver ZolCommonFunc gnss)
add_dependencies(test_sbas_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
zol_add_test(test_timer_module SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_timer_module.cpp
  LIBS mainfw zoltestsupport)
# Each of these receivers computes all along (a whole receiver replaying at full pace: the replay, ZOLMain and its ports):
# PvtReceiver 11.9 s of processor time, BestReceiver 9 to 16 s (twenty
# epochs a second on two ports), SbasPositionReceiver 19 s.
zol_test_cpus(test_pvt_receiver 1)
zol_test_cpus(test_best_receiver 1)
zol_test_cpus(test_sbas_receiver 1)
