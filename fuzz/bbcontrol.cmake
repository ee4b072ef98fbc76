# The replay device's control sentences from ZOLMain and its --sbas message
# file (first byte: 0 "$LOG," sentence, 1 event-input sentence, 2 SBAS file).
# Seeds in corpus/bbcontrol/.
#   build-fuzz/bin/fuzz_bbcontrol fuzz/corpus/bbcontrol
set(_bb_dir ${CMAKE_SOURCE_DIR}/devices/zolbaseband)
zol_fuzz_target(bbcontrol
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bbcontrol_fuzz.cpp ${_bb_dir}/PeriodControl.cpp ${_bb_dir}/EventMarks.cpp
          ${_bb_dir}/SbasMessages.cpp
  LIBS gnss ZolCommonFunc osal)
