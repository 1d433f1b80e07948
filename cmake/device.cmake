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
# as on the emulated device, as links to the files of Debian's fonts-liberation (a dependency), not copies.
set(device_font_dir /usr/share/fonts/truetype/liberation)
file(GLOB device_fonts RELATIVE ${device_font_dir} ${device_font_dir}/LiberationMono-*.ttf
                                                   ${device_font_dir}/LiberationSans-*.ttf)
if(NOT device_fonts)
  message(FATAL_ERROR "The device's fonts need fonts-liberation (scripts/setup installs it)")
endif()
list(SORT device_fonts)
set(device_font_links)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/device/fonts)
foreach(font IN LISTS device_fonts)
  file(CREATE_LINK ../truetype/liberation/${font} ${CMAKE_BINARY_DIR}/device/fonts/${font} SYMBOLIC)
  list(APPEND device_font_links ${CMAKE_BINARY_DIR}/device/fonts/${font})
endforeach()
install(FILES ${device_font_links} DESTINATION /usr/share/fonts/ttf)

# The SDK's configuration; the emulated root's template holds the device's file.
install(FILES ${PROJECT_SOURCE_DIR}/emulator/root/system/etc/eksdk.ini DESTINATION /system/etc)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/device/noteva-test.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/device/70-noteva-test.rules DESTINATION /lib/udev/rules.d)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/device/noteva-test.tmpfiles DESTINATION /usr/lib/tmpfiles.d
        RENAME noteva-test.conf)

# The fonts travel with their terms: the TrueType files and the SDK's bitmaps made from them.
install(FILES /usr/share/doc/fonts-liberation/copyright DESTINATION /usr/share/doc/noteva-test
        RENAME copyright.fonts-liberation)
install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION /usr/share/doc/noteva-test
        RENAME copyright.fonts-dejavu-core)
install(FILES ${PROJECT_SOURCE_DIR}/sdk/fonts/LICENSES.md DESTINATION /usr/share/doc/noteva-test
        RENAME sdk-fonts.md)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/device/copyright DESTINATION /usr/share/doc/noteva-test)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/device/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME noteva-test)

# The Debian package: `cpack -G DEB` in the build directory. Its version is the commit's (cmake/Version.cmake),
# and so is every time stamp in it: two packages of one commit are the same bytes.
set(NOTEVA_PACKAGE_MAINTAINER "noteva factory test software <factory-test@noteva.example>" CACHE STRING
    "Maintainer of the device package: a name and a mail address")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME noteva-test)
set(CPACK_PACKAGE_VERSION ${NOTEVA_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${NOTEVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Factory test application and bench tools of the noteva e-paper tablet")
# The long description, below the summary line; cpack indents it (an empty line starts a paragraph).
string(CONCAT description
  "noteva-test runs the production line's hardware tests on the tablet's touch\n"
  "screen as the service noteva-test, reports and uploads the verdicts and hands\n"
  "the device over to its regular software; touchplot and pageflip are the bench\n"
  "tools on the e-paper SDK.\n")
if(NOT NOTEVA_TOUCH_FIRMWARE)
  string(APPEND description "\n"
    "This build lacks the touch controller's firmware: its noteva-test cannot flash\n"
    "the touch controller.\n")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The package is for the architecture the programs were built for, not the one building them.
execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# Libraries from what the programs link; by hand what noteva-test loads at run time (its QML modules, the
# image plugin of its SVG icons, the fonts its links point at) and the tools it runs. Depends: the tools
# without which a run cannot end right: systemctl and timedatectl, poweroff and reboot, mount and umount and
# fw_setenv for the hand-over. Recommends: the tools of one test each, whose page fails without them while
# the rest runs: the Wi-Fi and current tests' ifconfig, iwconfig, iwlist, wpa_supplicant, udhcpc and
# killall, the storage test's badblocks, the clock's hwclock and time service. coreutils and util-linux
# (date, dd, mkdir, uname, dmesg) are essential; cachebench and wacom_flash come with the device image.
# The upload names its protocols as text (CURLOPT_PROTOCOLS_STR), which libcurl has from 7.85 on; the
# library's symbols alone ask for less.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml-module-qtquick2, qml-module-qtquick-window2, libqt5svg5, fonts-liberation, systemd, systemd-sysv, mount, libubootenv-tool, libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "net-tools, wireless-tools, wpasupplicant, udhcpc, psmisc, e2fsprogs, util-linux-extra, systemd-timesyncd")

# What dpkg keeps and runs: the site-edited files, and the service's and udev rule's lifecycle.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/device/conffiles ${CMAKE_CURRENT_LIST_DIR}/device/postinst
    ${CMAKE_CURRENT_LIST_DIR}/device/prerm ${CMAKE_CURRENT_LIST_DIR}/device/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The native package's changelog: one entry, this build's, dated by its commit.
set(changelog_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOTEVA_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${NOTEVA_SOURCE_DATE_EPOCH})
endif()
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${changelog_date_epoch}")
file(WRITE ${CMAKE_BINARY_DIR}/device/changelog
     "noteva-test (${NOTEVA_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Built from ${NOTEVA_APP_VERSION}.\n\n"
     " -- ${NOTEVA_PACKAGE_MAINTAINER}  ${changelog_date}\n")
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/device/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/device/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/device/changelog.gz DESTINATION /usr/share/doc/noteva-test)

# Debug symbols in the -dbgsym package beside it (noteva-test-dbgsym_<version>_<arch>.ddeb), split by the
# device's binutils; the programs in the package are stripped.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/device/dbgsym.cmake)

# cpack stamps every file and archive member with SOURCE_DATE_EPOCH: the commit's time, whoever runs cpack.
# (rcc, which keeps the resource files' times, gets a fixed one from scripts/build-device.)
if(NOTEVA_SOURCE_DATE_EPOCH)
  file(WRITE ${CMAKE_BINARY_DIR}/device/CPackProjectConfig.cmake
       "set(ENV{SOURCE_DATE_EPOCH} ${NOTEVA_SOURCE_DATE_EPOCH})\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/device/CPackProjectConfig.cmake)
endif()
include(CPack)
