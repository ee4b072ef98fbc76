zol_add_test(test_alloc_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_alloc_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_alloc_receiver ZOLMain zolregistry zolnvm zolport zolbaseband zolalloccount)
# ZOLMain at 10 Hz with twenty logs on two ports: it computes all along.
zol_test_cpus(test_alloc_receiver 1)
