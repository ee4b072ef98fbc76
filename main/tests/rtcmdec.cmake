zol_add_test(test_rtcmdec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec.cpp
             ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec_recordings.cpp LIBS mainfw zoltestsupport)
zol_add_test(test_rtcmdec_process SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtcmdec_process.cpp
             LIBS rtcm zoltestsupport ZolCommonFunc)
add_dependencies(test_rtcmdec_process ZOLMain zolregistry zolbus)
