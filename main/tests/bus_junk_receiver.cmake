zol_add_test(test_bus_junk_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_bus_junk_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_bus_junk_receiver ZOLMain zolregistry zolnvm zolport zoldevices)
