# The touch controller's firmware image comes with the device, not with this repository. A build given the image
# embeds it as a resource; a build without it says so at configure time, and that noteva-test reports that it
# cannot load the touch firmware when asked to flash.
#   noteva_touch_firmware_qrc(IMAGE OUT_VAR): OUT_VAR is the resource file to add to the program, or empty.
function(noteva_touch_firmware_qrc image out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(NOT image)
    message(WARNING "No touch controller firmware image given (NOTEVA_TOUCH_FIRMWARE): this noteva-test cannot "
                    "flash the touch controller")
    return()
  endif()
  if(NOT EXISTS "${image}")
    message(FATAL_ERROR "Touch controller firmware image ${image} does not exist")
  endif()
  file(SIZE "${image}" size)
  if(NOT size EQUAL 57342)
    message(WARNING "Touch controller firmware image ${image}: ${size} bytes, the supplied image has 57342")
  endif()
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/touchfirmware.qrc)
  file(CONFIGURE OUTPUT ${qrc} @ONLY CONTENT
    "<RCC><qresource prefix=\"/\"><file alias=\"TSG6XL.EINK.10.3inch.v0004.bin\">@image@</file></qresource></RCC>\n")
  set(${out_var} ${qrc} PARENT_SCOPE)
endfunction()
