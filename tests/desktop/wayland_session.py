#!/usr/bin/env python3
"""The program on a Wayland-only desktop: a headless weston and no X server.

For SIGTERM and for SIGHUP, the program is started with neither DISPLAY nor QT_QPA_PLATFORM, in
a folder holding a store. It must come up natively through Qt's Wayland plugin and show its
window (a buffer committed after the compositor's first configure) with a fixed size of 668 x 389
and its application id; the signal must then store the list, remove the working file and end
the program with status 0.

Usage: wayland_session.py PROGRAM INTEROP_PY
"""
import os
import re
import shutil
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testsession  # noqa: E402

SOCKET = "quenlo-test"
APP_ID = "io.github.kelmoth.quenlo"
SIZE = (668, 389)


def client_requests(log, interface, request):
    """The arguments of each `request` the program sent on an `interface` object, in order."""
    return re.findall(rf"-> {interface}@\d+\.{request}\(([^)]*)\)", log)


def window_shown(log):
    """True once a buffer was attached and committed after the first configure was acknowledged."""
    ack = log.find("ack_configure(")
    return ack >= 0 and re.search(r"-> wl_surface@\d+\.attach\(wl_buffer@", log[ack:]) is not None


def run(program, interop, runtime, signal_name):
    def check(condition, message):
        return testsession.check(condition, f"{signal_name}: {message}")

    with testsession.Folder("quenlo-wayland-") as folder:
        items = [(1, interop.WORDS[0].encode("cp1251"), b"survives " + signal_name.encode(), [b"line one"]),
                 (0, interop.WORDS[1].encode("cp1251"), b"second", [b"a", b"b"])]
        # level 9, so that the program's own store (level 1) differs from it byte for byte
        original = zlib.compress(interop.encode_data(items, False), 9)
        store, work = folder.join("quenlo.qnz"), folder.join("quenlo.qnl")
        with open(store, "wb") as f:
            f.write(original)

        env = testsession.base_environment()
        env.update(XDG_RUNTIME_DIR=runtime.path, WAYLAND_DISPLAY=SOCKET, WAYLAND_DEBUG="client")
        with testsession.Process([program], env, folder.path, folder.join("program.log")) as quenlo:
            shown = testsession.wait_for(lambda: window_shown(quenlo.text()) or not quenlo.running(), 20)
            log = quenlo.text()
            if not check(shown and quenlo.running(), "the window was not shown natively on Wayland"):
                print(log[-4000:])
                return
            check(os.path.exists(work), "no working file while the program runs")
            size = "%d, %d" % SIZE
            check(client_requests(log, "xdg_toplevel", "set_min_size")[-1:] == [size]
                  and client_requests(log, "xdg_toplevel", "set_max_size")[-1:] == [size],
                  f"the window is not fixed at {SIZE}: min {client_requests(log, 'xdg_toplevel', 'set_min_size')},"
                  f" max {client_requests(log, 'xdg_toplevel', 'set_max_size')}")
            check(client_requests(log, "xdg_toplevel", "set_app_id") == [f'"{APP_ID}"'],
                  f"application id: {client_requests(log, 'xdg_toplevel', 'set_app_id')}")

            quenlo.signal(testsession.SIGNALS[signal_name])
            code = quenlo.wait(15)
            check(code == 0, f"the program ended with {code} (None: still running)")
        check(not os.path.exists(work), "the working file is still there")
        if check(os.path.exists(store), "the store is gone"):
            with open(store, "rb") as f:
                stored = f.read()
            # the list is as loaded: the close leaves the store as it was, byte for byte
            check(stored == original, "the store was written again though the list was unchanged")
            check(interop.decode_data(interop.unpack(stored)) == items, "the stored list differs")


def main():
    program, interop_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    sys.path.insert(0, os.path.dirname(os.path.abspath(interop_path)))
    import interop

    weston = shutil.which("weston")
    if not weston:
        testsession.skip("weston is not installed")
    with testsession.Folder("quenlo-runtime-") as runtime:  # mkdtemp: 0700, as Wayland wants
        env = testsession.base_environment()
        env["XDG_RUNTIME_DIR"] = runtime.path
        args = [weston, "--backend=headless-backend.so", f"--socket={SOCKET}", "--use-pixman", "--idle-time=0"]
        with testsession.Process(args, env, runtime.path, runtime.join("weston.log")) as compositor:
            testsession.wait_for(lambda: os.path.exists(runtime.join(SOCKET)) or not compositor.running(), 15)
            if not compositor.running() or not os.path.exists(runtime.join(SOCKET)):
                testsession.skip(f"the headless weston did not start:\n{compositor.text()}")
            for signal_name in testsession.SIGNALS:
                run(program, interop, runtime, signal_name)
    if testsession.failures:
        return 1
    print("the program ran on Wayland and closed on SIGTERM and SIGHUP with its list stored")
    return 0


if __name__ == "__main__":
    sys.exit(main())
