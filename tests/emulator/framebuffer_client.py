"""The emulated framebuffer driven as a program drives it, through the preloaded ioctl library: its mode set, its
memory mapped and filled, an update sent."""
import fcntl
import mmap
import os
import struct

FBIOGET_VSCREENINFO, FBIOPUT_VSCREENINFO, FBIOGET_FSCREENINFO = 0x4600, 0x4601, 0x4602
MXCFB_SEND_UPDATE = 0x4048462E
VAR_SIZE, FIX_SIZE = 160, 80
VAR_ROTATE = 136  # offset of rotate in fb_var_screeninfo
FIX_SMEM_LEN, FIX_LINE_LENGTH = 24, 48


def open_framebuffer(root, rotate):
    fd = os.open(os.path.join(root, "dev/fb0"), os.O_RDWR)
    var = bytearray(VAR_SIZE)
    fcntl.ioctl(fd, FBIOGET_VSCREENINFO, var)
    struct.pack_into("I", var, VAR_ROTATE, rotate)
    fcntl.ioctl(fd, FBIOPUT_VSCREENINFO, var)
    fix = bytearray(FIX_SIZE)
    fcntl.ioctl(fd, FBIOGET_FSCREENINFO, fix)
    width, height = struct.unpack_from("II", var, 0)
    (smem_len,) = struct.unpack_from("I", fix, FIX_SMEM_LEN)
    (line,) = struct.unpack_from("I", fix, FIX_LINE_LENGTH)
    return fd, mmap.mmap(fd, smem_len), width, height, line


def fill(mem, line, x, y, w, h, color):
    for row in range(y, y + h):
        mem[row * line + 2 * x:row * line + 2 * (x + w)] = struct.pack("<H", color) * w


def send_update(fd, x, y, w, h, waveform=3):
    fcntl.ioctl(fd, MXCFB_SEND_UPDATE, struct.pack("18I", y, x, w, h, waveform, 0, 1, 0x1000, *[0] * 10))
