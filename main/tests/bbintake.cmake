zol_add_test(test_bbintake
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bb_signalmask_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bb_intake_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bb_epoch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bb_rawframes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bb_navstores_test.cpp
  LIBS mainfw)
zol_add_test(test_bbdispatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/bb_dispatch_test.cpp LIBS mainfw zoltestsupport)
zol_add_test(test_bbprocess SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/bb_process_test.cpp LIBS mainfw zoltestsupport)
add_dependencies(test_bbprocess ZOLMain zolregistry zolbus)
zol_add_test(test_dispatch_bus SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dispatch_bus_test.cpp LIBS mainfw zoltestsupport)
add_dependencies(test_dispatch_bus zolregistry)
