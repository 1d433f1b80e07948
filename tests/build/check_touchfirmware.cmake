# Configures the probe project without and with a firmware image, where the image is optional (a PC build) and
# where it is required (a device build), and checks what the build says and embeds.
#   cmake -DNOTEVA_SOURCE_DIR=... -DWORK_DIR=... -P check_touchfirmware.cmake
function(configure_probe image required out_var result_var)
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/touchfirmware -B ${WORK_DIR}
                          -DNOTEVA_SOURCE_DIR=${NOTEVA_SOURCE_DIR} -DIMAGE=${image} -DREQUIRED=${required}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
  set(${result_var} ${result} PARENT_SCOPE)
endfunction()

function(configure image out_var)
  configure_probe("${image}" OFF output result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure failed: ${output}")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# A device build without the image stops, and says both ways on.
configure_probe("" ON output result)
if(result EQUAL 0)
  message(FATAL_ERROR "a device build without the firmware went on:\n${output}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " said "${output}")
if(NOT said MATCHES "scripts/build-device --touch-firmware FILE" OR NOT said MATCHES "--without-touch-firmware")
  message(FATAL_ERROR "a device build without the firmware does not say how to give it:\n${output}")
endif()

configure("" output)
if(NOT output MATCHES "No touch controller firmware image given \\(NOTEVA_TOUCH_FIRMWARE\\)")
  message(FATAL_ERROR "a build without the firmware does not say so:\n${output}")
endif()
if(NOT output MATCHES "resource: \\[\\]")
  message(FATAL_ERROR "a build without the firmware embeds something:\n${output}")
endif()

file(WRITE ${WORK_DIR}-image.bin "stand-in")
configure(${WORK_DIR}-image.bin output)
if(output MATCHES "No touch controller firmware image given")
  message(FATAL_ERROR "a build with the firmware says it has none:\n${output}")
endif()
if(NOT output MATCHES "resource: \\[[^]]+touchfirmware.qrc\\]" OR NOT output MATCHES "8[ \t\r\n]+bytes")
  message(FATAL_ERROR "a build with the firmware does not embed it:\n${output}")
endif()
configure_probe(${WORK_DIR}-image.bin ON output result)
if(NOT result EQUAL 0 OR NOT output MATCHES "resource: \\[[^]]+touchfirmware.qrc\\]")
  message(FATAL_ERROR "a device build with the firmware does not embed it:\n${output}")
endif()
file(REMOVE ${WORK_DIR}-image.bin)
file(REMOVE_RECURSE ${WORK_DIR})
