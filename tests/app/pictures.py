"""Comparing what the panel shows with the device's pictures."""
from PIL import Image, ImageChops


def difference(shown, root, device_path):
    """The largest gray-level difference between an image and a picture of the root."""
    with Image.open(root.host_path(device_path)) as picture:
        expected = picture.convert("L")
    assert shown.size == expected.size
    return ImageChops.difference(shown, expected).getextrema()[1]


def shows(root, device_path, tolerance=8):
    """Whether the panel shows the picture (RGB565 and the panel's gray cost a few levels)."""
    return difference(root.snapshot(), root, device_path) <= tolerance
