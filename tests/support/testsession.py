"""Shared by the display tests: a display server started for one test, and the program run in a
folder of its own against it."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # the tests' return code for "could not start the display server"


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
