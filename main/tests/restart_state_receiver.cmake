zol_add_test(test_restart_state_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_restart_state_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_restart_state_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zoldevices)
