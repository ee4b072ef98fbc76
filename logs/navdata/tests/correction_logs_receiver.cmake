zol_add_test(test_correction_logs_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_correction_logs_receiver.cpp
             LIBS zolreceiver gnss ZolCommonFunc)
add_dependencies(test_correction_logs_receiver ZOLMain zolbaseband zolregistry zolnvm zolport zolbus)
# Recorded SSR and correction streams written in as the replay goes, paced
# on the wall clock or at full pace.
zol_test_cpus(test_correction_logs_receiver 1)
