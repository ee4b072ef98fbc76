zol_add_test(test_heading_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_heading_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_heading_receiver ZOLMain matchedrtk zolbaseband zolregistry zolnvm zolport zolbus)
