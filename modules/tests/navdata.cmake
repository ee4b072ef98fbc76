zol_add_test(test_navdata_modules SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_navdata_modules.cpp
             LIBS mainfw zoltestsupport)
