zol_add_test(test_settinglogs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_settinglogs.cpp LIBS logs_solution)
zol_add_test(test_settings_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_settings_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_settings_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
