zol_add_test(test_bds_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_bds_frames.cpp LIBS zolreplay mainfw)
