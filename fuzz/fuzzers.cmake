# The fuzz targets come from a build of their own with clang (see
# CMakeLists.txt here), run by this one; each gets a short smoke run as a test.
find_program(CLANGXX clang++)
find_program(CLANGC clang)
if(NOT CLANGXX OR NOT CLANGC)
  message(STATUS "clang not found: the fuzz targets are not built")
  return()
endif()

include(ExternalProject)
set(VX_FUZZ_BUILD ${CMAKE_BINARY_DIR}/fuzz)
set(VX_FUZZ_ARGS -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_C_COMPILER=${CLANGC})
if(CCACHE_PROGRAM)
  list(APPEND VX_FUZZ_ARGS -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()
ExternalProject_Add(fuzzers
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${VX_FUZZ_BUILD}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS ${VX_FUZZ_ARGS}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${VX_FUZZ_BUILD} -j2
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

function(vx_fuzz_smoke name runs)
  add_test(NAME fuzz_${name}
    COMMAND ${CMAKE_SOURCE_DIR}/fuzz/smoke.sh ${VX_FUZZ_BUILD}/${name} ${CMAKE_SOURCE_DIR}/fuzz/seeds/${name} ${runs})
endfunction()
# Every settings write syncs a file to disk: fewer runs keep the smoke run short.
vx_fuzz_smoke(settings_fuzz 2000)
vx_fuzz_smoke(dispatch_fuzz 50000)
vx_fuzz_smoke(decode_fuzz 5000)
# Opening media runs demuxers and decoders: few runs keep the smoke run short.
vx_fuzz_smoke(media_fuzz 300)
vx_fuzz_smoke(riff_fuzz 20000)
vx_fuzz_smoke(cameraheader_fuzz 20000)
vx_fuzz_smoke(helper_records_fuzz 20000)
vx_fuzz_smoke(playlist_fuzz 20000)
vx_fuzz_smoke(mpegindex_fuzz 20000)
vx_fuzz_smoke(wire_fuzz 20000)
vx_fuzz_smoke(filedialog_fuzz 20000)
# Every run writes, locks and reads the names file: fewer runs keep the smoke run short.
vx_fuzz_smoke(registeredmessages_fuzz 5000)
vx_fuzz_smoke(wavelet_fuzz 10000)
