zol_add_test(test_eventdev SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_eventdev.cpp LIBS eventdev_core)
zol_add_test(test_event_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_event_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_event_receiver ZOLMain ZolEventDev zolbaseband zolregistry zolnvm zolport zolbus)
# Marks between epochs paced on the wall clock.
zol_test_cpus(test_event_receiver 1)
