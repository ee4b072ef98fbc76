zol_add_test(test_rtk_support
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_support.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_arsearch
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_arsearch.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_estimators
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_estimators.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_statespace
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_statespace.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_measblock
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_measblock.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_fixhistory
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_fixhistory.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_baseline
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_baseline.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_kalman
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_kalman.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_engine
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_engine.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_engine_parts
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_engine_parts.cpp
  LIBS matchedrtk_core)
zol_add_test(test_rtk_core
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_core.cpp
  LIBS matchedrtk_core)
zol_add_test(test_matchedrtk_device
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_matchedrtk_device.cpp
  LIBS matchedrtk_core)
zol_add_test(test_matchedrtk_process
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_matchedrtk_process.cpp
  LIBS ZolCommonFunc zoltestsupport)
# A program of its own: it counts every allocation of the process.
zol_add_test(test_rtk_alloc
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_alloc.cpp
  LIBS matchedrtk_core gnss)
# A station that changes under the rover, from our encoder through the
# decoder into the adapter and engine, over a recording.
zol_add_test(test_rtk_station_change
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_station_change.cpp
  LIBS matchedrtk_core rtcm zoltestsupport)
zol_test_cpus(test_rtk_station_change 1)
