zol_add_test(test_rtcmenc_receiver
             SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/RtcmBaseReceiverFixture.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmenc_receiver_msm.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmenc_receiver_legacy.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmenc_receiver_station.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmenc_receiver_rtcm2.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmenc_receiver_cmr.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmenc_receiver_navdata.cpp
             LIBS zolreceiver rtcm ZolCommonFunc
             WHOLE_SUITES RtcmMsmStreams RtcmLegacyStreams Rtcm2Streams)
add_dependencies(test_rtcmenc_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
