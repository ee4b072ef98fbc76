zol_add_test(test_rtk_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_receiver.cpp
             LIBS zolreceiver ZolCommonFunc gnss)
add_dependencies(test_rtk_receiver ZOLMain matchedrtk zolbaseband zolregistry zolnvm zolport zolbus)
# Each case keeps real time: a rover and its RTK engine process replaying
# at five times the recorded pace, the test relaying the base's epochs as
# the rover shows its own; a base epoch or engine result that comes late
# changes what the rover reports. The first to need the base's corrections
# computes them at full pace. Two receivers replaying side by side in real
# time, the corrections carried between them, keep two CPUs busy.
zol_test_cpus(test_rtk_receiver 1)
zol_test_cpus(test_rtk_receiver 2 "^RtkReceiver\\.BaseAndRover" "^RtkReceiver\\.MovingBasePairInRealTime")
zol_add_test(test_rtk_modules SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rtk_modules.cpp
             LIBS mainfw zoltestsupport)
add_dependencies(test_rtk_modules zolregistry)
