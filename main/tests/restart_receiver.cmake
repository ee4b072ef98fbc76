zol_add_test(test_restart_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_restart_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_restart_receiver ZOLMain matchedrtk ZolEventDev zolbaseband zolregistry zolnvm zolport zoldevices)
# Every case runs a base and a rover replaying at the recorded pace, the
# rover's RTK engine process and the test's relay loop between them, kept in
# real time (a base epoch or an engine result that comes late on a starved
# machine leaves the fix out): 8.6 to 11.8 s of processor time in cases of
# 27 to 52 s, 0.23 to 0.34 of a CPU (ten at once on four CPUs of a loaded
# host); half a CPU, and a quarter more for the start of two receivers
# side by side.
zol_test_cpus(test_restart_receiver 0.75)
