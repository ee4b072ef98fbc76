zol_add_test(test_rtcmenc_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmenc_receiver.cpp
             LIBS zolreceiver rtcm ZolCommonFunc)
add_dependencies(test_rtcmenc_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
