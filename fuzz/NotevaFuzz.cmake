# Fuzz targets: one call each, from any folder processed after this file is included.
#
#   noteva_add_fuzzer(<name> SOURCES <file>... [LIBRARIES <target>...] [SEEDS <script.py>])
#
# The sources define LLVMFuzzerTestOneInput (and, if they need it, LLVMFuzzerInitialize). SEEDS names a
# Python script that writes small valid inputs into the folder given as its argument (seedfiles.py beside
# this file helps); the build runs it, so every seed is made here.
#
# With -DNOTEVA_FUZZ=ON (a clang build of its own, see scripts/fuzz) each target becomes a libFuzzer program
# <build>/fuzz/bin/<name>, its seeds go to <build>/fuzz/seeds/<name>, and the target "fuzzers" builds them all.
# In the ordinary build each target is built with a small driver that runs it once over its seeds, as the
# CTest test "fuzz.<name>", so the targets keep compiling and the seeds keep passing under every build.
option(NOTEVA_FUZZ "Build the fuzz targets with libFuzzer (needs clang)" OFF)

if(NOTEVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NOTEVA_FUZZ needs clang: configure with CC=clang CXX=clang++ (scripts/fuzz does)")
  endif()
  # Every library a target links is instrumented for coverage and checked by the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

set(NOTEVA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(noteva_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SEEDS" "SOURCES;LIBRARIES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "noteva_add_fuzzer(${name}): SOURCES missing")
  endif()

  set(seeds ${CMAKE_BINARY_DIR}/fuzz/seeds/${name})
  set(stamp ${CMAKE_BINARY_DIR}/fuzz/seeds/${name}.stamp)
  if(arg_SEEDS)
    get_filename_component(script ${arg_SEEDS} ABSOLUTE)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds}
      COMMAND ${NOTEVA_PYTHON} ${script} ${seeds}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${script} ${NOTEVA_FUZZ_DIR}/seedfiles.py
      COMMENT "Making the seeds of fuzz target ${name}"
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${stamp}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds}
                       COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                       VERBATIM)
  endif()
  add_custom_target(fuzz_${name}_seeds ALL DEPENDS ${stamp})

  if(NOTEVA_FUZZ)
    set(program fuzz_${name})
    add_executable(${program} ${arg_SOURCES})
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${program} PROPERTIES OUTPUT_NAME ${name}
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/bin)
    add_dependencies(fuzzers ${program} fuzz_${name}_seeds)
  else()
    set(program fuzz_${name}_replay)
    add_executable(${program} ${arg_SOURCES} ${NOTEVA_FUZZ_DIR}/replay_main.cpp)
    noteva_add_test(NAME fuzz.${name} COMMAND ${program} ${seeds})
  endif()
  add_dependencies(${program} fuzz_${name}_seeds)
  if(arg_LIBRARIES)
    target_link_libraries(${program} PRIVATE ${arg_LIBRARIES})
  endif()
endfunction()
