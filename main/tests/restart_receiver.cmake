zol_add_test(test_restart_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_restart_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_restart_receiver ZOLMain matchedrtk ZolEventDev zolbaseband zolregistry zolnvm zolport zoldevices)
# A base and a rover replaying at the recorded pace, with the rover's RTK
# engine process: the cases that wait for the RTK fix to come back keep
# about one CPU busy in real time (a base epoch or an engine result that
# comes late on a starved machine leaves the fix out). The others wait for
# a position or an event mark, which a slow start delays but never loses.
zol_test_cpus(test_restart_receiver 1
  "/(ZOLMain_killed|ZOLMain_late|zolnvm_killed|zolregistry_killed|matchedrtk_killed|matchedrtk_late|COM2_killed|both_basebands_killed)( |$)")
