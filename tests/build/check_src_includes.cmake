# A folder of src/ sees only its own headers and those of the folders it links (src/CMakeLists.txt), as long as
# its includes go through the include roots: every quoted include of a header of src/ names its folder, and
# none climbs out with "..". A bare name would still build (the including file's own folder is searched first),
# and "../app/application.h" would reach any folder; both are refused here.
#   cmake -DSRC=<tree>/src -P check_src_includes.cmake
cmake_minimum_required(VERSION 3.18)
file(GLOB headers ${SRC}/*/*.h)
set(names "")
foreach(header IN LISTS headers)
  get_filename_component(name ${header} NAME)
  list(APPEND names ${name})
endforeach()

file(GLOB_RECURSE files ${SRC}/*.h ${SRC}/*.hpp ${SRC}/*.c ${SRC}/*.cpp)
set(faults "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown ${SRC}/.. ${file})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" included "${line}")
    if(included MATCHES "(^|/)\\.\\.(/|$)")
      string(APPEND faults "${shown}: #include \"${included}\" climbs out of its folder\n")
    elseif(NOT included MATCHES "/" AND included IN_LIST names)
      string(APPEND faults "${shown}: #include \"${included}\" does not name its folder\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes in src/ that go round the folders' include roots:\n${faults}")
endif()
