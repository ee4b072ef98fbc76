zol_add_test(test_rtkreplay
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtkreplay.cpp)
add_dependencies(test_rtkreplay rtkreplay)
