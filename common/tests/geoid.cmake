# The undulation against a fake platform grid defined by the test itself (it
# must be exported so that it takes the place of the layer's own functions).
zol_add_test(test_geoid SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_geoid.cpp LIBS ZolCommonFunc)
set_target_properties(test_geoid PROPERTIES ENABLE_EXPORTS ON)
# The undulation on the real grid file, against PROJ's cct.
zol_add_test(test_geoid_egm96 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_geoid_egm96.cpp LIBS ZolCommonFunc)
