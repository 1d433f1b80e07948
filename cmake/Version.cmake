# The build's version, from the commit it is built from: the package version grows with every commit (the
# number of commits up to it) and names it by its short hash, so apt upgrades from any earlier build to any
# later one and a device can be traced to its commit; the front page shows the hash and the commit's date.
# Nothing comes from the time of the build, so two builds of one commit are the same.
#   noteva_repository_version(SOURCE_DIR BASE_VERSION) sets in the caller's scope:
#     NOTEVA_PACKAGE_VERSION  BASE_VERSION+<commits>.g<hash>, or BASE_VERSION outside a git checkout
#     NOTEVA_APP_VERSION      "<hash> (<Mon dd yyyy>)", or a text saying there was no checkout
#     NOTEVA_SOURCE_DATE_EPOCH the commit's time (seconds since 1970), or $ENV{SOURCE_DATE_EPOCH}, or empty
# and makes the build configure again when HEAD moves (a commit, a checkout), so the version follows it.
set(NOTEVA_NO_CHECKOUT_VERSION "unknown (no git checkout)")

function(noteva_repository_version source_dir base_version)
  set(package_version ${base_version})
  set(app_version "${NOTEVA_NO_CHECKOUT_VERSION}")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")

  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only a checkout of this very tree counts, not one it happens to lie inside of.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE not_git ERROR_QUIET)
    if(NOT not_git)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source_dir}" source_real)
    endif()
  endif()
  if(GIT_FOUND AND NOT not_git AND top STREQUAL source_real)
    # C locale and the commit's own time zone: the same text on every machine.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                            ${GIT_EXECUTABLE} log -1 --abbrev=7 "--format=%h%n%ct%n%cd" "--date=format:%b %d %Y"
                    WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                    WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE count_failed)
    if(failed OR count_failed)
      message(FATAL_ERROR "Cannot read the commit of ${source_dir} with git")
    endif()
    string(REPLACE "\n" ";" head "${head}")
    list(GET head 0 hash)
    list(GET head 1 epoch)
    list(GET head 2 date)
    set(package_version "${base_version}+${count}.g${hash}")
    set(app_version "${hash} (${date})")

    # What moves with HEAD: HEAD itself, its log, the branch it points at (loose or packed).
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD --git-path logs/HEAD --git-path packed-refs
                    WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE watched OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                    WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(branch)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${branch}
                      WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE branch_file OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(APPEND watched "\n${branch_file}")
    endif()
    string(REPLACE "\n" ";" watched "${watched}")
    foreach(file IN LISTS watched)
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${source_dir})
      if(EXISTS "${file}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
      endif()
    endforeach()
  endif()

  set(NOTEVA_PACKAGE_VERSION "${package_version}" PARENT_SCOPE)
  set(NOTEVA_APP_VERSION "${app_version}" PARENT_SCOPE)
  set(NOTEVA_SOURCE_DATE_EPOCH "${epoch}" PARENT_SCOPE)
endfunction()
