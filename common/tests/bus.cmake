zol_add_test(test_bus SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_bus.cpp LIBS ZolCommonFunc zoltestsupport)
add_dependencies(test_bus zolregistry)
