zol_add_test(test_osal SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_osal.cpp LIBS osal zoltestsupport)
