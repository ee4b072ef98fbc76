zol_add_test(test_matchedrtk_heading
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_matchedrtk_heading.cpp
  LIBS matchedrtk_core zoltestsupport)
target_include_directories(test_matchedrtk_heading PRIVATE ${CMAKE_SOURCE_DIR}/gnss/tests ${CMAKE_SOURCE_DIR}/engines/pvt/tests)
add_dependencies(test_matchedrtk_heading matchedrtk zolregistry)
zol_add_test(test_heading_instance_receiver
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_heading_instance_receiver.cpp
  LIBS zolreceiver ZolCommonFunc gnss)
target_include_directories(test_heading_instance_receiver PRIVATE ${CMAKE_SOURCE_DIR}/gnss/tests ${CMAKE_SOURCE_DIR}/engines/pvt/tests)
add_dependencies(test_heading_instance_receiver ZOLMain matchedrtk zolbaseband zolregistry zolnvm zolport zolbus)
