zol_add_test(test_rtcmenc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmenc.cpp LIBS mainfw zoltestsupport)
add_dependencies(test_rtcmenc zolregistry)
