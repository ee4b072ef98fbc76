zol_add_test(test_wmm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_wmm.cpp LIBS ZolCommonFunc)

# The coefficient file written as a model of GeographicLib's MagneticField,
# the independent check of the built-in model.
find_package(Python3 COMPONENTS Interpreter)
set(ZOL_MAGNETIC_DIR ${CMAKE_BINARY_DIR}/magnetic)
if(Python3_Interpreter_FOUND AND EXISTS ${ZOL_DATA_DIR}/WMM2015.COF)
  add_custom_command(
    OUTPUT ${ZOL_MAGNETIC_DIR}/wmm2015.wmm ${ZOL_MAGNETIC_DIR}/wmm2015.wmm.cof
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen_magnetic_model.py
            ${ZOL_DATA_DIR}/WMM2015.COF ${ZOL_MAGNETIC_DIR} wmm2015
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_magnetic_model.py ${ZOL_DATA_DIR}/WMM2015.COF
    COMMENT "Magnetic model for MagneticField from WMM2015.COF")
  add_custom_target(wmm2015_magnetic_model
    DEPENDS ${ZOL_MAGNETIC_DIR}/wmm2015.wmm ${ZOL_MAGNETIC_DIR}/wmm2015.wmm.cof)
  add_dependencies(test_wmm wmm2015_magnetic_model)
endif()
target_compile_definitions(test_wmm PRIVATE ZOL_MAGNETIC_DIR="${ZOL_MAGNETIC_DIR}")
