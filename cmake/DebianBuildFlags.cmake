# The device build takes Debian's build flags for armhf with all of its hardening: fortified libc calls, the
# stack protector, a read-only relocation table bound at start (relro, now); the programs are
# position-independent, the cross compiler's default. The source and build folders are given fixed names in
# the debug information (and so in the build ids it feeds): one commit gives the same programs wherever it is
# built. Given as options, not as cached flags, so an existing build folder gets them too.
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=armhf
                          "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                          dpkg-buildflags --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags (dpkg-dev) gives no ${kind} for armhf")
  endif()
  separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
endforeach()
add_compile_options(${debian_CPPFLAGS})
foreach(flag IN LISTS debian_CFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS debian_CXXFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
add_link_options(${debian_LDFLAGS})
# moc's files include their headers by the include folders, not by a path up from the build folder (which
# differs between build folders and ends up in the debug information).
set(CMAKE_AUTOMOC_PATH_PREFIX ON)
