zol_add_test(test_rtcmdec_ephem_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec_ephem_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_rtcmdec_ephem_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zoldevices)
# Random bodies written in while the replay is paced on the wall clock.
zol_test_cpus(test_rtcmdec_ephem_receiver 1)
