zol_add_benchmark(bench_rtcm RECORDINGS SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_bench.cpp LIBS mainfw rtcm gnss
  QUICK_ARGS --benchmark_min_time=0.001
             "--benchmark_filter=BM_Rtcm3FrameAndDecode/[02]|BM_Rtcm23FrameAndDecode|BM_Rtcm3MsmEncode|BM_CmrFrameAndDecode|BM_Rtcm3StationStreamBesideConvbin"
  QUICK_ENV ZOL_BENCH_EPOCHS=40 ZOL_BENCH_STREAM_MIB=1 ZOL_BENCH_ROUNDS=1)
# The station streams' benchmark runs rtcmdecode beside convbin.
add_dependencies(bench_rtcm rtcmdecode)
# The port path runs on a private bus of its own.
add_dependencies(bench_rtcm zolregistry)
# The decode program timed as a whole process beside convbin.
add_executable(rtcmdecode ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_decode.cpp)
# Linked whole where the toolchain can and no sanitizer needs the shared
# runtimes (as rtkreplay): on a short stream loading and relocating the
# shared libraries is a good part of the whole. The receiver's shared
# libraries go in as archives of their own objects.
if(ZOL_STATIC_LINK_WORKS AND NOT ZOL_FUZZ AND NOT (CMAKE_BUILD_TYPE STREQUAL "Debug" AND ZOL_SANITIZE))
  # Of them, the cipher is left out for one that loads no library at run
  # time (a static program's dlopen needs the C library it was linked with).
  add_library(rtcmdecode_shared_objects STATIC
              $<FILTER:$<TARGET_OBJECTS:ZolCommonFunc>,EXCLUDE,Aes256Cbc\.cpp\.o$> $<TARGET_OBJECTS:osal>)
  target_sources(rtcmdecode PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rtcmdecode_no_cipher.cpp)
  target_link_options(rtcmdecode PRIVATE -static)
  set_target_properties(rtcmdecode PROPERTIES INSTALL_RPATH "")
  # The archives by file: their targets would bring the shared libraries in.
  set(_rtcmdecode_archives mainfw zoltestsupport logs_navdata logs_solution mainbase relative pvt rtcm gnss
      rtcmdecode_shared_objects)
  foreach(lib ${_rtcmdecode_archives})
    target_link_libraries(rtcmdecode PRIVATE $<TARGET_FILE:${lib}>)
    add_dependencies(rtcmdecode ${lib})
  endforeach()
  target_link_libraries(rtcmdecode PRIVATE pthread)
else()
  target_link_libraries(rtcmdecode PRIVATE mainfw zoltestsupport)
endif()
# It runs the decoder module on a private bus of its own.
add_dependencies(rtcmdecode zolregistry)
add_executable(rtcmstream ${CMAKE_CURRENT_SOURCE_DIR}/rtcm_stream.cpp)
target_link_libraries(rtcmstream PRIVATE mainfw)
zol_install_program(rtcmdecode rtcmstream)
add_dependencies(test_programs rtcmdecode rtcmstream)
