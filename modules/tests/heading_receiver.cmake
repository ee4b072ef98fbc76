zol_add_test(test_heading_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_heading_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_heading_receiver ZOLMain matchedrtk zolbaseband zolregistry zolnvm zolport zolbus)
# Two antennas' epochs paced on the wall clock through the RTK engine process.
zol_test_cpus(test_heading_receiver 1)
