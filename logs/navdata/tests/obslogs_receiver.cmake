zol_add_test(test_obslogs_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_obslogs_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc)
target_include_directories(test_obslogs_receiver PRIVATE ${CMAKE_SOURCE_DIR}/gnss/tests)
add_dependencies(test_obslogs_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
