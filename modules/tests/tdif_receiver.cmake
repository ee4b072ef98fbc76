zol_add_test(test_tdif_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_tdif_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc
             WHOLE_SUITES TdifReceiver)
add_dependencies(test_tdif_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
