# libFuzzer target for the input framers: random bytes through every framer,
# alone and under automatic detection, in reads of chosen sizes. Seeds in
# corpus/framer/ (first byte: framer mode, second: read size - 1).
#   build-fuzz/bin/fuzz_framer fuzz/corpus/framer
zol_fuzz_target(framer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/framer_fuzz.cpp LIBS ZolCommonFunc)
