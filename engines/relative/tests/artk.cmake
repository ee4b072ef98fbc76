zol_add_test(test_artk
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/artk_obslist_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/artk_prepare_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/artk_solve_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/artk_engine_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/artk_edge_test.cpp
  LIBS relative gnss)
