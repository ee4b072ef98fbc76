zol_add_test(test_restart_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_restart_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_restart_receiver ZOLMain matchedrtk ZolEventDev zolbaseband zolregistry zolnvm zolport zoldevices)
# Every case runs a base and a rover replaying at the recorded pace, the
# rover's RTK engine process and the test's relay loop between them: about a
# quarter of a CPU measured on an idle machine, one at their busiest (the
# start of two receivers), kept in real time (a base epoch or an engine
# result that comes late on a starved machine leaves the fix out).
zol_test_cpus(test_restart_receiver 1)
