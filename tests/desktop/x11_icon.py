#!/usr/bin/env python3
"""The program's window on an X server carries the program's icon.

Starts Xvfb and the program against it, and reads the window's _NET_WM_ICON, which window
managers and task bars show: it must hold the 48 x 48 icon of the package, pixel for pixel
(the installed theme icon and the one built into the program are that same picture). SIGTERM
then closes the program.

Usage: x11_icon.py PROGRAM ICON_PNG
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testsession  # noqa: E402

CAPTION = "Quenlo v1.0 [rc1] by Kelmoth"


def read_png(path):
    """(width, height, [(r, g, b, a), ...]) of an 8-bit RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), "only 8-bit RGBA, non-interlaced"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, bpp = zlib.decompress(idat), width * 4, 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up, corner = previous[i], previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    pixels = [tuple(row[x * 4:x * 4 + 4]) for row in rows for x in range(width)]
    return width, height, pixels


def premultiplied(r, g, b, a):
    return tuple((c * a + 127) // 255 for c in (r, g, b)) + (a,)


def start_x_server(output):
    if not shutil.which("Xvfb"):
        testsession.skip("Xvfb is not installed")
    return testsession.start_x_server(
        lambda args, pass_fds: testsession.Process(args, testsession.base_environment(), "/", output, pass_fds))


def window_with_caption(display):
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], capture_output=True,
                          text=True).stdout
    match = re.search(r"^\s*(0x[0-9a-f]+) \"" + re.escape(CAPTION) + "\"", tree, re.MULTILINE)
    return match.group(1) if match else None


def net_wm_icon(display, window):
    """The cardinals of the window's _NET_WM_ICON (width, height, ARGB pixels, ...), or []."""
    text = subprocess.run(["xprop", "-display", display, "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                           "_NET_WM_ICON"], capture_output=True, text=True).stdout
    _, _, values = text.partition("=")
    return [int(v) for v in values.replace(",", " ").split()]


def main():
    program, icon_png = os.path.abspath(sys.argv[1]), sys.argv[2]
    width, height, expected = read_png(icon_png)
    with testsession.Folder("quenlo-x11-") as folder:
        server, display = start_x_server(folder.join("xvfb.log"))
        with server:
            if not display:
                testsession.skip(f"Xvfb did not start:\n{server.text()}")
            env = testsession.base_environment()
            env["DISPLAY"] = display
            with testsession.Process([program], env, folder.path, folder.join("program.log")) as quenlo:
                found = {}

                def window_or_end():
                    found["window"] = window_with_caption(display)
                    return found["window"] is not None or not quenlo.running()

                testsession.wait_for(window_or_end, 20)
                window = found["window"]
                if window is None:
                    print(quenlo.text())
                    sys.exit("FAILED: the program's window did not appear on the X server")
                testsession.wait_for(lambda: net_wm_icon(display, window) != [], 5)
                data = net_wm_icon(display, window)
                # the property holds one or more icons, each its width, height and pixels
                icons = {}
                while len(data) >= 2 and len(data) >= 2 + data[0] * data[1]:
                    w, h = data[0], data[1]
                    icons[(w, h)] = data[2:2 + w * h]
                    data = data[2 + w * h:]
                print("_NET_WM_ICON sizes:", sorted(icons) or "none")
                if (width, height) not in icons:
                    testsession.check(False, f"no {width} x {height} icon in _NET_WM_ICON")
                else:
                    shown = [((v >> 16) & 255, (v >> 8) & 255, v & 255, v >> 24) for v in icons[(width, height)]]
                    # compared premultiplied: the colour of a transparent pixel is no part of the picture
                    differing = sum(1 for s, e in zip(shown, expected) if premultiplied(*s) != premultiplied(*e))
                    if differing:
                        testsession.check(False, f"the {width} x {height} icon differs from {icon_png} in {differing} pixels")
                quenlo.signal(testsession.SIGNALS["SIGTERM"])
                if quenlo.wait(15) != 0:
                    testsession.check(False, "the program did not end with status 0 on SIGTERM")
    if testsession.failures:
        return 1
    print("the window carries the program's icon")
    return 0


if __name__ == "__main__":
    sys.exit(main())
