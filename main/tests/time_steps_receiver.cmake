zol_add_test(test_time_steps_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_time_steps_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_time_steps_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zoldevices)
# Replays at full pace (a recording two or three times over), and 20 epochs a
# second at five times their pace.
zol_test_cpus(test_time_steps_receiver 1)
