zol_add_test(test_cmd_credentials SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_cmd_credentials.cpp
             LIBS ZolCommonFunc zoltestsupport)
add_dependencies(test_cmd_credentials zolregistry)
