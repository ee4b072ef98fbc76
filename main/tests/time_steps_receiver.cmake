zol_add_test(test_time_steps_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_time_steps_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_time_steps_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zoldevices)
