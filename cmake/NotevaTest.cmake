# Registers a CTest test; every folder with tests registers them with this.
#
#   noteva_add_test(NAME <name> COMMAND <command> [<argument>...] [WORKING_DIRECTORY <dir>]
#                   [TIMEOUT <seconds>] [PRELOAD] [ENVIRONMENT <VAR=value>...] [ASAN_OPTIONS <option>...])
#
# PRELOAD runs the test on the emulated device: the emulator's ioctl library preloaded, and the build folder
# named (make-root takes the build's pictures from it). That library is built without the sanitizer runtime
# and comes before it, so ASan's check of the link order is off for these tests. ASAN_OPTIONS are appended
# to the options the run already has (CI's), never put in their place. A test named *_slow starts first:
# ctest -j runs higher costs first when it has no timings of its own (as in a fresh clone), so none of the
# long ones is left running alone at the end.
function(noteva_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "PRELOAD" "NAME;WORKING_DIRECTORY;TIMEOUT"
                        "COMMAND;ENVIRONMENT;ASAN_OPTIONS")
  if(NOT arg_NAME OR NOT arg_COMMAND OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "noteva_add_test(${ARGV}): NAME and COMMAND needed; not understood: "
                        "${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(where)
  if(arg_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND} ${where})

  set(environment ${arg_ENVIRONMENT})
  set(asan_options ${arg_ASAN_OPTIONS})
  if(arg_PRELOAD)
    list(PREPEND environment "LD_PRELOAD=$<TARGET_FILE:emulator_ioctl>" "NOTEVA_BUILD_DIR=${CMAKE_BINARY_DIR}")
    list(PREPEND asan_options verify_asan_link_order=0)
  endif()
  if(environment)
    set_property(TEST ${arg_NAME} PROPERTY ENVIRONMENT ${environment})
  endif()
  if(asan_options)
    list(JOIN asan_options : asan_options)
    set_property(TEST ${arg_NAME} PROPERTY ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::${asan_options}")
  endif()
  if(arg_TIMEOUT)
    set_property(TEST ${arg_NAME} PROPERTY TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_NAME MATCHES "_slow$")
    set_property(TEST ${arg_NAME} PROPERTY COST 1000)
  endif()
endfunction()

# The command of a Python test module run with Debian's pytest: ${NOTEVA_PYTEST} <module> [<argument>...].
set(NOTEVA_PYTEST ${NOTEVA_PYTHON} -m pytest -q -p no:cacheprovider)
