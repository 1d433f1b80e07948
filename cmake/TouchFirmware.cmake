# The touch controller's firmware image comes with the device, not with this repository. A build given the image
# embeds it as a resource. A device build without it stops and says how to give it, unless it was asked for
# without (its package then says so); any other build says so at configure time, and that noteva-test reports
# that it cannot load the touch firmware when asked to flash.
#   noteva_touch_firmware_qrc(IMAGE REQUIRED OUT_VAR): OUT_VAR is the resource file to add to the program, or
#   empty; REQUIRED true makes a missing IMAGE an error.
function(noteva_touch_firmware_qrc image required out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(NOT image)
    if(required)
      message(FATAL_ERROR "No touch controller firmware image given (NOTEVA_TOUCH_FIRMWARE): the device's "
                          "noteva-test flashes the touch controller with it. Give the image supplied with the "
                          "device: scripts/build-device --touch-firmware FILE (or -DNOTEVA_TOUCH_FIRMWARE=FILE). "
                          "To build without it, say so: scripts/build-device --without-touch-firmware (or "
                          "-DNOTEVA_WITHOUT_TOUCH_FIRMWARE=ON).")
    endif()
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
