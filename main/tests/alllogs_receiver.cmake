zol_add_test(test_all_logs_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_all_logs_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_all_logs_receiver ZOLMain zolbaseband zolregistry zolnvm zolport)
# ZOLMain with every log on COM1 over 90 epochs in real time: it computes all
# along, and COM1 must take each epoch's output before the next comes.
zol_test_cpus(test_all_logs_receiver 1)
