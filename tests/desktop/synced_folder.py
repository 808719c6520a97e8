#!/usr/bin/env python3
"""A list kept in a folder that Syncthing keeps in step between two computers.

Two real Syncthing instances, listening on the loopback only (no discovery, relays, NAT or
reports), each keep one folder, "computer A" and "computer B", in step. The program runs in each
folder on an Xvfb display; an item is added with a click on "Добавить", and SIGTERM closes it.

  1. The program is started on A; on B an item is added and the program closed; Syncthing carries
     B's store to A. A is closed without a change: B's list must stay on both computers.
  2. The same, but A adds an item before its close: B's list stays the store on both computers,
     and A's list lies beside it on both as a conflict copy, which A's close names on standard
     error.

Usage: synced_folder.py PROGRAM INTEROP_PY
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testsession  # noqa: E402
from testsession import check  # noqa: E402

CAPTION = "Quenlo v1.0 [rc1] by Kelmoth"
FOLDER_ID = "quenlo-list"
ADD_BUTTON = (360 + 37, 304 + 12)  # the middle of "Добавить" in the window
SYNC_SECONDS = 60


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Syncthing:
    """One Syncthing instance with its own home, keeping folder in step with its peer."""

    def __init__(self, name, root):
        self.name = name
        self.home = os.path.join(root, "syncthing-" + name)
        self.folder = os.path.join(root, "computer-" + name)
        os.makedirs(os.path.join(self.folder, ".stfolder"))
        # the working file belongs to the one program that runs here, as the README says
        with open(os.path.join(self.folder, ".stignore"), "w") as f:
            f.write("quenlo.qnl\n")
        out = subprocess.run(["syncthing", "generate", "--home=" + self.home, "--no-default-folder",
                              "--skip-port-probing"], capture_output=True, text=True, env=self.env(root),
                             timeout=60)
        match = re.search(r"Device ID: ([A-Z0-9-]+)", out.stdout + out.stderr)
        if not match:
            raise RuntimeError("syncthing generate gave no device ID: " + out.stdout + out.stderr)
        self.device = match.group(1)
        self.gui_port, self.listen_port = free_port(), free_port()
        self.api_key = "quenlo-test-" + name
        self.process = None

    @staticmethod
    def env(root):
        env = testsession.base_environment()
        env.update(HOME=root, STNOUPGRADE="1", STNODEFAULTFOLDER="1", STNORESTART="1")
        return env

    def configure(self, peer):
        options = {
            "listenAddress": f"tcp://127.0.0.1:{self.listen_port}", "globalAnnounceEnabled": "false",
            "localAnnounceEnabled": "false", "relaysEnabled": "false", "natEnabled": "false",
            "startBrowser": "false", "urAccepted": "-1", "autoUpgradeIntervalH": "0",
            "crashReportingEnabled": "false", "stunKeepaliveStartS": "0", "stunKeepaliveMinS": "0",
            "announceLANAddresses": "false", "reconnectionIntervalS": "1"}
        config = f"""<configuration version="36">
    <folder id="{FOLDER_ID}" label="list" path="{self.folder}" type="sendreceive" rescanIntervalS="3600"
            fsWatcherEnabled="true" fsWatcherDelayS="1">
        <device id="{self.device}"></device>
        <device id="{peer.device}"></device>
        <minDiskFree unit="%">0</minDiskFree>
    </folder>
    <device id="{self.device}" name="computer-{self.name}"><address>dynamic</address></device>
    <device id="{peer.device}" name="computer-{peer.name}"><address>tcp://127.0.0.1:{peer.listen_port}</address></device>
    <gui enabled="true" tls="false"><address>127.0.0.1:{self.gui_port}</address><apikey>{self.api_key}</apikey></gui>
    <options>
{"".join(f"        <{k}>{v}</{k}>{chr(10)}" for k, v in options.items())}        <minHomeDiskFree unit="%">0</minHomeDiskFree>
    </options>
</configuration>
"""
        with open(os.path.join(self.home, "config.xml"), "w") as f:
            f.write(config)

    def start(self, root):
        self.process = testsession.Process(
            ["syncthing", "serve", "--home=" + self.home, "--no-browser", "--no-restart", "--no-upgrade"],
            self.env(root), root, os.path.join(root, f"syncthing-{self.name}.log"))

    def rest(self, method, path):
        request = urllib.request.Request(f"http://127.0.0.1:{self.gui_port}{path}", method=method,
                                         headers={"X-API-Key": self.api_key})
        with urllib.request.urlopen(request, timeout=5) as answer:
            body = answer.read()
        return json.loads(body) if body else None

    def answers(self):
        try:
            return self.rest("GET", "/rest/system/ping").get("ping") == "pong"
        except OSError:
            return False

    def connected(self, peer):
        try:
            return self.rest("GET", "/rest/system/connections")["connections"][peer.device]["connected"]
        except (OSError, KeyError):
            return False

    def scan(self):
        try:
            self.rest("POST", f"/rest/db/scan?folder={FOLDER_ID}")
        except OSError:
            pass

    def file(self, name):
        return os.path.join(self.folder, name)

    def store(self):
        try:
            with open(self.file("quenlo.qnz"), "rb") as f:
                return f.read()
        except OSError:
            return None

    def names(self):
        return sorted(n for n in os.listdir(self.folder) if not n.startswith(".st"))


def wait_in_step(computers, condition, what):
    """Scans both folders now and then until condition() holds; a failure when it does not in time."""
    end = time.monotonic() + SYNC_SECONDS
    while time.monotonic() < end:
        if condition():
            return True
        for c in computers:
            c.scan()
        time.sleep(0.5)
    return check(condition(), what + f" within {SYNC_SECONDS} s")


class Program:
    """The program in a computer's folder on the X display."""

    def __init__(self, program, computer, display, root, tag):
        env = testsession.base_environment()
        env.update(DISPLAY=display, XDG_STATE_HOME=os.path.join(root, "state-" + computer.name))
        self.display = display
        self.process = testsession.Process([program], env, computer.folder,
                                           os.path.join(root, f"program-{computer.name}-{tag}.log"))
        self.window = None
        if not testsession.wait_for(self.find_window, 20, 0.2):
            raise RuntimeError(f"no window of the program on {computer.name}: {self.process.text()}")
        time.sleep(0.5)  # the window's first paint

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                              env=dict(testsession.base_environment(), DISPLAY=self.display), timeout=20)

    def find_window(self):
        out = self.xdotool("search", "--onlyvisible", "--pid", str(self.process.popen.pid), "--name",
                           re.escape(CAPTION)).stdout.split()
        self.window = out[0] if out else None
        return self.window is not None

    def add_item(self):
        geometry = self.xdotool("getwindowgeometry", "--shell", self.window).stdout
        x = int(re.search(r"X=(-?\d+)", geometry).group(1)) + ADD_BUTTON[0]
        y = int(re.search(r"Y=(-?\d+)", geometry).group(1)) + ADD_BUTTON[1]
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")
        time.sleep(0.3)

    def close(self):
        """SIGTERM: the close without interaction. Gives (exit code, what it wrote)."""
        self.process.signal(signal.SIGTERM)
        code = self.process.wait(20)
        return code, self.process.text()


interop = None  # tests/core/interop.py, the data file and store read from their byte layout


def items(store):
    return interop.decode_data(interop.unpack(store)) if store else None


def run(program, root):
    a, b = Syncthing("a", root), Syncthing("b", root)
    a.configure(b)
    b.configure(a)
    for c in (a, b):
        c.start(root)
    with a.process, b.process:
        if not testsession.wait_for(lambda: a.answers() and b.answers(), 30, 0.2):
            check(False, "the two Syncthing instances answer: " + a.process.text()[-2000:])
            return
        if not check(testsession.wait_for(lambda: a.connected(b) and b.connected(a), 30, 0.2),
                     "the two Syncthing instances connect over the loopback"):
            return

        # the list both computers start from
        first = [(0, interop.WORDS[0].encode("cp1251"), b"from the start", [b"one line"])]
        with open(a.file("quenlo.qnz.new"), "wb") as f:
            f.write(zlib.compress(interop.encode_data(first, False), 1))
        os.rename(a.file("quenlo.qnz.new"), a.file("quenlo.qnz"))
        if not wait_in_step((a, b), lambda: b.store() == a.store(), "the first list reaches B"):
            return

        server, display = testsession.start_x_server(
            lambda args, fds: testsession.Process(args, testsession.base_environment(), "/",
                                                  os.path.join(root, "xvfb.log"), fds))
        with server:
            if display is None:
                testsession.skip("Xvfb did not start")

            for case, change_on_a in (("unchanged", False), ("changed", True)):
                print(f"-- A closed {case} after B's change came over", flush=True)
                before = items(a.store())
                on_a = Program(program, a, display, root, case)
                with on_a.process:
                    on_b = Program(program, b, display, root, case)
                    with on_b.process:
                        on_b.add_item()
                        code, _ = on_b.close()
                        check(code == 0, f"B's program ends with status 0 (got {code})")
                    b_list = items(b.store())
                    if not check(b_list is not None and len(b_list) == len(before) + 1,
                                 "B's close stored B's new item"):
                        return
                    theirs = b.store()
                    if not wait_in_step((a, b), lambda: a.store() == theirs, "B's store reaches A"):
                        return
                    if change_on_a:
                        on_a.add_item()
                    code, said = on_a.close()
                    check(code == 0, f"A's program ends with status 0 (got {code}): {said}")
                time.sleep(3)  # what A may have written has time to travel
                if not change_on_a:
                    wait_in_step((a, b), lambda: a.store() == theirs and b.store() == theirs,
                                 "B's list is the store on both computers")
                    check("conflict" not in said, "an unchanged close tells of no conflict: " + said)
                    check(a.names() == ["quenlo.qnz"] and b.names() == ["quenlo.qnz"],
                          f"nothing else in the folders: A {a.names()}, B {b.names()}")
                    continue
                copies = [n for n in a.names() if "conflict" in n]
                if not check(len(copies) == 1, f"one conflict copy on A: {a.names()}"):
                    return
                copy = copies[0]
                check(copy.startswith("quenlo.conflict-") and copy.endswith(".qnz"), "the copy's name: " + copy)
                check("changed on another computer" in said and copy in said,
                      "A's close names the conflict copy on standard error: " + said)
                wait_in_step((a, b), lambda: os.path.exists(b.file(copy)), "the conflict copy reaches B")
                for c in (a, b):
                    check(c.store() == theirs, f"B's list is still the store on {c.name}")
                    with open(c.file(copy), "rb") as f:
                        ours = items(f.read())
                    check(ours is not None and len(ours) == len(before) + 1 and ours[:len(before)] == before,
                          f"A's list, with A's item, lies beside it on {c.name}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[2])))
    global interop
    import interop
    for tool in ("syncthing", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            testsession.skip(f"{tool} is not installed (make test installs it)")
    with testsession.Folder("quenlo-synced-") as root:
        try:
            run(program, root.path)
        finally:
            if testsession.failures:
                for log in sorted(os.listdir(root.path)):
                    if log.endswith(".log"):
                        with open(root.join(log), "rb") as f:
                            print(f"--- {log} (end)\n" + f.read()[-3000:].decode("utf-8", "replace"))
    print("passed" if not testsession.failures else f"{len(testsession.failures)} checks failed")
    return testsession.exit_status()


if __name__ == "__main__":
    sys.exit(main())
