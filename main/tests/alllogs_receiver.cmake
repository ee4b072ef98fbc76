zol_add_test(test_all_logs_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_all_logs_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_all_logs_receiver ZOLMain zolbaseband zolregistry zolnvm zolport)
