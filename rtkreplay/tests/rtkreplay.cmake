zol_add_test(test_rtkreplay
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtkreplay.cpp
  LIBS rtkreplay_input gnss)
# The sanitized engine over whole recordings.
zol_test_cpus(test_rtkreplay 1)
add_dependencies(test_rtkreplay rtkreplay)
zol_add_test(test_rtkreplay_input
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtkreplay_input.cpp
  LIBS rtkreplay_input)
