zol_add_test(test_navdata_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_navdata_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc)
add_dependencies(test_navdata_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
