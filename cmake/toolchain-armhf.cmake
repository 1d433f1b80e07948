# The device: 32-bit ARM hard-float Linux, built with Debian's armhf cross compiler against the :armhf
# development packages installed beside the host's (multiarch). Qt's moc, rcc and uic are the host's; the
# Qt5 CMake configuration of the armhf packages points at them. Programs built here run on the PC under
# qemu-arm (Debian qemu-user), which finds the armhf loader and libraries where multiarch put them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# 64-bit file offsets and inode numbers, as Qt has them: without, readdir() fails with EOVERFLOW on a
# directory whose entries do not fit 32 bits (under qemu-arm on a 64-bit host's ext4, every directory).
set(CMAKE_C_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
# GCC also notes on every std::vector of a class with doubles that their passing changed in GCC 7.1;
# everything here is built with GCC 12.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for the armhf packages")

# Each in a PID namespace of its own (cmake/run-armhf says why).
find_program(NOTEVA_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-armhf ${NOTEVA_QEMU_ARM})

# Programs the build runs (python, the Qt tools) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
