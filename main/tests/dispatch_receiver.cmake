zol_add_test(test_dispatch_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_dispatch_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_dispatch_receiver ZOLMain zolregistry zolnvm zolport)
