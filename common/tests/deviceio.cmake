zol_add_test(test_deviceio SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_deviceio.cpp LIBS ZolCommonFunc zoltestsupport)
add_dependencies(test_deviceio zolregistry)
