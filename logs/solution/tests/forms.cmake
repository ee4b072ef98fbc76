zol_add_test(test_logforms SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_logforms.cpp LIBS logs_solution)
zol_add_test(test_solution_logs SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_psrlogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_ppsmsglogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_bestlogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_timelogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_converters.cpp
  LIBS logs_solution)
zol_add_test(test_status_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_status_receiver.cpp
             LIBS zolreceiver ZolCommonFunc)
add_dependencies(test_status_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
# Each case's receiver computes all along (a whole receiver replaying at
# full pace): 4 to 14 s of processor time.
zol_test_cpus(test_status_receiver 1)
zol_add_test(test_status_logs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_status_logs.cpp
             LIBS logs_solution zoltestsupport)
zol_add_test(test_log_context SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_log_context.cpp
             LIBS logs_solution zoltestsupport)
