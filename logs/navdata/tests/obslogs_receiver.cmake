zol_add_test(test_obslogs_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_obslogs_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc
             WHOLE_SUITES ObsLogsStreams)
add_dependencies(test_obslogs_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
