# What the device gets: the programs and the files they expect, at the device's own paths, for
# `cmake --install` (on a PC always with DESTDIR: every destination is absolute) and the Debian package that
# cpack makes of the same. The deployment defaults file is installed beside its program (src/).

# Everything the device needs, built: `cmake --build BUILD --target device`.
add_custom_target(device)
add_dependencies(device noteva-test touchplot pageflip eksdk eksdk_slideshow misc_pictures page_pictures)

# Installing builds nothing: the device target above has built what is installed, and the rest of the tree
# (tests, benchmarks) is not the device's.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS noteva-test touchplot pageflip RUNTIME DESTINATION /usr/bin)

# The full-screen pictures and the bench tools' pages, drawn by the build.
install(DIRECTORY ${CMAKE_BINARY_DIR}/images/misc/ DESTINATION /usr/share/misc FILES_MATCHING PATTERN "*.png")

# The fonts the platform plugin loads (QT_QPA_FONTDIR): the application's Liberation Mono and Liberation Sans,
# as on the emulated device.
file(GLOB device_fonts /usr/share/fonts/truetype/liberation/LiberationMono-*.ttf
                       /usr/share/fonts/truetype/liberation/LiberationSans-*.ttf)
if(NOT device_fonts)
  message(FATAL_ERROR "The device's fonts need fonts-liberation (scripts/setup installs it)")
endif()
install(FILES ${device_fonts} DESTINATION /usr/share/fonts/ttf)

# The SDK's configuration; the emulated root's template holds the device's file.
install(FILES ${PROJECT_SOURCE_DIR}/emulator/root/system/etc/eksdk.ini DESTINATION /system/etc)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/device/noteva-test.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/device/70-noteva-test.rules DESTINATION /lib/udev/rules.d)

# The fonts travel with their terms: the TrueType files and the SDK's bitmaps made from them.
install(FILES /usr/share/doc/fonts-liberation/copyright DESTINATION /usr/share/doc/noteva-test
        RENAME copyright.fonts-liberation)
install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION /usr/share/doc/noteva-test
        RENAME copyright.fonts-dejavu-core)
install(FILES ${PROJECT_SOURCE_DIR}/sdk/fonts/LICENSES.md DESTINATION /usr/share/doc/noteva-test
        RENAME sdk-fonts.md)

# The Debian package: `cpack -G DEB` in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME noteva-test)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "noteva factory test software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Factory test application and bench tools of the noteva e-paper tablet")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_STRIP_FILES ON)
# The package is for the architecture the programs were built for, not the one building them.
execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
# Libraries from what the programs link; by hand what noteva-test loads at run time: its QML modules and the
# image plugin of its SVG icons.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml-module-qtquick2, qml-module-qtquick-window2, libqt5svg5")
include(CPack)
