zol_add_test(test_start_order_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_start_order_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_start_order_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zoldevices)
# The late baseband replays as a board does, an epoch a second, and wall
# time is what it checks (the first epoch solved within 5 s): 3.5 s of
# processor time in 15 to 20 s, a quarter, and a quarter more to keep real
# time. The baseband that comes back replays at full pace: 4.7 to 4.9 s in
# 12 to 13 s.
zol_test_cpus(test_start_order_receiver 0.5)
