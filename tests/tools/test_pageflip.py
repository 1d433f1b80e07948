"""pageflip when the display cannot be opened: its line, no update, status 0."""
from conftest import start


def run(root):
    proc = start(root, "pageflip")
    out, err = proc.communicate(timeout=20)
    return proc.returncode, out, err


def test_controller_missing(root):
    root.inject_fault("dev/fb0", "FBIOGET_FSCREENINFO", "EIO")
    status, out, err = run(root)
    assert status == 0
    assert out == "failed to get info\nfailed to initialise ePDC"
    assert "Failed to initialise ePDC" in err
    assert root.updates() == []


def test_drawing_module_missing(root):
    root.write("/system/etc/eksdk.ini", "[libekepaper]\n[libekdraw]\nfb=/dev/fb7\n")
    status, out, err = run(root)
    assert status == 0
    assert out.endswith("failed to initialise ekdraw"), out
    assert "failed to open device /dev/fb7: No such file or directory" in err
    assert root.updates() == []
