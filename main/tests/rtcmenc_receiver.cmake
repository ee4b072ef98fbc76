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
# Each run computes all along (a whole receiver replaying at full pace: the replay, ZOLMain and its ports): the
# shared runs of the stream suites 18 to 40 s of processor time (RtcmMsmStreams
# 39.7 s, RtcmLegacyStreams 37.2 s, Rtcm2Streams 18.1 s), a case 7 to 19 s.
zol_test_cpus(test_rtcmenc_receiver 1)
