zol_add_test(test_correction_logs_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_correction_logs_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc)
add_dependencies(test_correction_logs_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
