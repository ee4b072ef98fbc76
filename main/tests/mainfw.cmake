zol_add_test(test_logregistry SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_logregistry.cpp
             LIBS mainfw zoltestsupport)
zol_add_test(test_module SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_module.cpp LIBS mainfw zoltestsupport)
add_dependencies(test_module zolregistry)
zol_add_test(test_zolmain SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_zolmain.cpp LIBS mainfw zoltestsupport)
add_dependencies(test_zolmain ZOLMain zolregistry zolbus)
zol_add_test(test_mainenv SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_mainenv.cpp
             ${CMAKE_CURRENT_SOURCE_DIR}/tests/env_log_context_test.cpp LIBS mainfw zoltestsupport)
# A program of its own: it builds the environment on demand, not before main.
zol_add_test(test_mainenv_on_demand SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/env_on_demand_test.cpp LIBS mainfw)
zol_add_test(test_obspreprocessor SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/obs_preprocessor_test.cpp LIBS mainfw)
zol_add_test(test_debuginfo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/debug_info_test.cpp LIBS mainfw)
zol_add_test(test_mgrloginfo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/mgrloginfo_test.cpp LIBS mainfw zoltestsupport)
zol_add_test(test_lograwbb SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/lograwbb_test.cpp LIBS mainfw zoltestsupport)
add_dependencies(test_lograwbb zolregistry)
