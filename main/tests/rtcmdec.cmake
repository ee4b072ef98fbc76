zol_add_test(test_rtcmdec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec.cpp LIBS mainfw zoltestsupport)
# A program of its own: the module starts as a fresh receiver's.
zol_add_test(test_rtcmdec_recordings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec_recordings.cpp LIBS mainfw)
zol_add_test(test_rtcmdec_process SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec_process.cpp
             LIBS rtcm zoltestsupport ZolCommonFunc)
add_dependencies(test_rtcmdec_process ZOLMain zolregistry zolbus)
# A program of its own: ZOLMain's modules on a registered endpoint.
zol_add_test(test_rtcmdec_sent SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec_sent.cpp LIBS mainfw zoltestsupport)
add_dependencies(test_rtcmdec_sent zolregistry)
