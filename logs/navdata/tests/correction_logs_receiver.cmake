zol_add_test(test_correction_logs_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_correction_logs_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc)
target_include_directories(test_correction_logs_receiver PRIVATE ${CMAKE_SOURCE_DIR}/rtcm/ssr/tests)
add_dependencies(test_correction_logs_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
