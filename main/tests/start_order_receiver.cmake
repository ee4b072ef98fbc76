zol_add_test(test_start_order_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_start_order_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_start_order_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zoldevices)
