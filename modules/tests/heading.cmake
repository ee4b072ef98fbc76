zol_add_test(test_heading_module SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_heading_module.cpp
             LIBS mainfw zoltestsupport)
add_dependencies(test_heading_module zolregistry)
