"""Shared by the Python tests: failures gathered and reported, a display server started for one
test (Xvfb), and the program run in a folder of its own against it. A test in another folder
imports it after putting this folder on sys.path."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # the tests' return code for "could not start the display server"

failures = []  # what failed so far, in the words of check()


def check(condition, message):
    """Notes message as a failure (and prints it) unless condition holds; gives condition."""
    if not condition:
        failures.append(message)
        print("FAILED:", message, flush=True)
    return condition


def exit_status():
    """0 when nothing failed, else 1, for sys.exit at a test's end."""
    return 1 if failures else 0


def wait_for(condition, seconds, step=0.05):
    """Polls condition until it holds (returns True) or the time is up (returns False)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


def skip(message):
    print(f"SKIPPED: {message}")
    sys.exit(SKIP)


class Folder:
    """A scratch folder, removed at the end."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def join(self, *parts):
        return os.path.join(self.path, *parts)


class Process:
    """A child process with its output in a file; ended (TERM, then KILL) at the end."""

    def __init__(self, args, env, cwd, output, pass_fds=()):
        self.output = output
        with open(output, "wb") as out:
            self.popen = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                          stderr=subprocess.STDOUT, start_new_session=True, pass_fds=pass_fds)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()

    def running(self):
        return self.popen.poll() is None

    def text(self):
        with open(self.output, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def signal(self, number):
        self.popen.send_signal(number)

    def wait(self, seconds):
        """The exit code, or None if the process still runs after seconds."""
        try:
            return self.popen.wait(seconds)
        except subprocess.TimeoutExpired:
            return None


def base_environment():
    """This environment without any display or platform choice, so each test sets its own."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                 "QT_SCALE_FACTOR", "XAUTHORITY"):
        env.pop(name, None)
    return env


SIGNALS = {"SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP}


def start_x_server(spawn=None, seconds=10.0):
    """Xvfb on a free display, started through spawn(args, pass_fds) (subprocess.Popen by default).
    Gives (process, ":N"), or (process, None) when it wrote no display number within seconds or
    ended first; raises OSError when Xvfb cannot be run at all.

    -noreset: by default the server resets when its last client leaves, and a connection that
    comes during the reset is refused; short-lived clients of a test (xwininfo, xprop) make that
    happen just as the program connects."""
    if spawn is None:
        def spawn(args, pass_fds):
            return subprocess.Popen(args, pass_fds=pass_fds, stderr=subprocess.DEVNULL)
    read_end, write_end = os.pipe()
    try:
        server = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                        "-noreset"], (write_end,))
    except OSError:
        os.close(read_end)
        raise
    finally:
        os.close(write_end)
    return server, read_display(read_end, server, seconds)


def read_display(read_end, server, seconds):
    """The display name that Xvfb -displayfd writes to read_end once it is ready (closing it), or
    None when it writes none within seconds or ends first. server: a Popen or a Process."""
    popen = getattr(server, "popen", server)
    number = b""
    deadline = time.monotonic() + seconds
    os.set_blocking(read_end, False)
    while time.monotonic() < deadline and not number.endswith(b"\n") and popen.poll() is None:
        try:
            number += os.read(read_end, 16)
        except BlockingIOError:
            time.sleep(0.05)
    os.close(read_end)
    return ":" + number.decode().strip() if number.endswith(b"\n") else None
