zol_add_test(test_config SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_config_hash.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_config.cpp
             LIBS ZolCommonFunc zoltestsupport)
