zol_add_test(test_logforms SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_logforms.cpp LIBS logs_solution)
zol_add_test(test_solution_logs SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_psrlogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_ppsmsglogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_bestlogs.cpp
  LIBS logs_solution)
