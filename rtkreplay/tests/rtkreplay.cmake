zol_add_test(test_rtkreplay
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtkreplay.cpp
  LIBS gnss)
add_dependencies(test_rtkreplay rtkreplay)
