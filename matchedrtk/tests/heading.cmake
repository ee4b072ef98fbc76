zol_add_test(test_matchedrtk_heading
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_matchedrtk_heading.cpp
  LIBS matchedrtk_core zoltestsupport)
add_dependencies(test_matchedrtk_heading matchedrtk zolregistry)
zol_add_test(test_heading_instance_receiver
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_heading_instance_receiver.cpp
  LIBS zolreceiver ZolCommonFunc gnss)
add_dependencies(test_heading_instance_receiver ZOLMain matchedrtk zolbaseband zolregistry zolnvm zolport zolbus)
# A heading instance beside the receiver, paced on the wall clock.
zol_test_cpus(test_heading_instance_receiver 1)
