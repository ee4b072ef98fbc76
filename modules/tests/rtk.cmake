zol_add_test(test_rtk_modules SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_modules.cpp
             LIBS modules mainfw zoltestsupport)
add_dependencies(test_rtk_modules zolregistry)
