zol_add_test(test_device SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_device.cpp LIBS ZolCommonFunc zoltestsupport)
add_dependencies(test_device zolregistry)
