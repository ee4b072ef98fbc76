zol_add_test(test_rtk_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_receiver.cpp
             LIBS zolreceiver ZolCommonFunc gnss)
add_dependencies(test_rtk_receiver ZOLMain matchedrtk zolbaseband zolregistry zolnvm zolport zolbus)
zol_add_test(test_rtk_modules SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_modules.cpp
             LIBS mainfw zoltestsupport)
add_dependencies(test_rtk_modules zolregistry)
