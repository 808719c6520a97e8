#!/usr/bin/env python3
"""The program heard through a real screen reader: Orca, speaking Russian through
speech-dispatcher and espeak-ng (into ALSA's null device), on an X server (Xvfb) with a window
manager, its own session bus and the AT-SPI bus, all started here in a private folder.

  orca_walk.py --binary build/quenlo --interop tests/core/interop.py [--verbose]

A short keyboard walk, each step checked against what Orca speaks: the window, moving in the
table, the boxes, a pick in the done box with the keys and the way back to the table (whose row
moves then read the row alone), moving an item with the arrow pair, Add, Delete, the memo, a
context menu, Ctrl+Left at the end of the short name with the program still answering
afterwards, and an item of 254 lines read as its row, with the next key still heard at once.

Exits 77 (skipped) only when Orca, the speech server or the X server cannot be started; every
other failure fails the test.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testsession import check, exit_status, start_x_server  # noqa: E402

SKIP = 77
WAIT = 15.0  # seconds, for anything to start
QUIET = 0.8  # seconds without new speech that end a step
SPEAK = 10.0  # seconds that Orca may take to say what a step expects, on a busy machine
CAPTION = "Quenlo v1.0 [rc1] by Kelmoth"

ITEMS = [(1, "исправление", "Первый пункт", ["один"]),
         (0, "добавление", "Второй пункт", ["два"]),
         (0, "отменено", "Третий пункт", ["три"]),
         (0, "добавление", "Длинный пункт", ["строка %d" % n for n in range(1, 255)])]  # a record's most lines

# Orca with its debug log, line by line, in a file: every utterance is a "SPEECH OUTPUT" line
ORCA_RUNNER = r"""
import runpy, sys
from orca import debug
debug.debugLevel = debug.LEVEL_INFO
debug.debugFile = open(sys.argv.pop(1), "w", buffering=1, encoding="utf-8")
sys.argv[0] = "orca"
runpy.run_path("/usr/bin/orca", run_name="__main__")
"""

SPEECHD_CONF = """LogLevel 1
LogDir "{logdir}"
AddModule "espeak-ng" "sd_espeak-ng" "/etc/speech-dispatcher/modules/espeak-ng.conf"
DefaultModule espeak-ng
DefaultLanguage "ru"
AudioOutputMethod "alsa"
"""


class Skip(Exception):
    pass


def write_store(folder, interop_path):
    """A store of ITEMS as the program writes it: records packed as one zlib stream, level 1."""
    sys.path.insert(0, os.path.dirname(interop_path))
    import interop
    records = [(done, t.encode("cp1251"), n.encode("cp1251"), [line.encode("cp1251") for line in lines])
               for done, t, n, lines in ITEMS]
    with open(os.path.join(folder, "quenlo.qnz"), "wb") as f:
        f.write(zlib.compress(interop.encode_data(records, False), 1))


class World:
    """The private desktop: X server, buses, window manager, speech server, Orca."""

    def __init__(self, scratch, verbose):
        self.scratch = scratch
        self.verbose = verbose
        self.processes = []
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            path = os.path.join(scratch, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER", "WAYLAND_DISPLAY",
                     "LC_ALL", "SPEECHD_ADDRESS"):
            self.env.pop(name, None)
        self.env.update(LANG="ru_RU.UTF-8", LANGUAGE="ru", NO_AT_BRIDGE="0", GTK_MODULES="")
        self.speech_log = os.path.join(scratch, "speech.log")

    def spawn(self, argv, **kwargs):
        out = None if self.verbose else subprocess.DEVNULL
        process = subprocess.Popen(argv, env=kwargs.pop("env", self.env), stdout=kwargs.pop("stdout", out),
                                   stderr=kwargs.pop("stderr", out), start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(3)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def locale(self):
        have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        if "ru_RU.utf8" in have:
            return
        path = os.path.join(self.scratch, "locale")
        os.makedirs(path)
        made = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", os.path.join(path, "ru_RU.UTF-8")],
                              capture_output=True)
        if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(path, "ru_RU.UTF-8")):
            raise Skip("no Russian locale can be built (localedef)")
        self.env["LOCPATH"] = path

    def x_server(self):
        try:
            _, display = start_x_server(lambda args, pass_fds: self.spawn(args, pass_fds=pass_fds), WAIT)
        except OSError as error:
            raise Skip("cannot run Xvfb: %s" % error)
        if not display:
            raise Skip("the X server (Xvfb) did not start")
        self.env["DISPLAY"] = display

    def buses(self):
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise Skip("no session bus (dbus-daemon)")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        if not self.wait_for(lambda: self.a11y_address(), WAIT):
            raise Skip("the AT-SPI bus did not start")
        self.spawn(["/usr/libexec/at-spi2-registryd"])
        self.spawn(["openbox", "--sm-disable"])

    def a11y_address(self):
        reply = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                               env=self.env, capture_output=True, text=True, timeout=10)
        found = re.search(r"'([^']+)'", reply.stdout)
        return found.group(1) if found else None

    def speech_server(self):
        conf = os.path.join(self.scratch, "speechd")
        os.makedirs(conf)
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF.format(logdir=conf))
        with open(os.path.join(self.env["HOME"], ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
        socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "speech-dispatcher", "speechd.sock")
        os.makedirs(os.path.dirname(socket), mode=0o700)
        try:
            self.spawn(["speech-dispatcher", "-s", "-t", "0", "-C", conf, "-c", "unix_socket", "-S", socket])
        except OSError as error:
            raise Skip("cannot run speech-dispatcher: %s" % error)
        if not self.wait_for(lambda: os.path.exists(socket), WAIT):
            raise Skip("speech-dispatcher did not start")
        self.env["SPEECHD_ADDRESS"] = "unix_socket:" + socket

    def orca(self):
        if subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True).returncode == 0:
            raise Skip("another Orca runs for this user, and Orca refuses to start beside it")
        runner = os.path.join(self.scratch, "run_orca.py")
        with open(runner, "w") as f:
            f.write(ORCA_RUNNER)
        open(self.speech_log, "w").close()
        try:
            self.orca_process = self.spawn(["/usr/bin/python3", runner, self.speech_log])
        except OSError as error:
            raise Skip("cannot run Orca: %s" % error)
        # Orca listens once it has started the registry
        if not self.wait_for(lambda: "ORCA: Starting registry" in self.spoken() or self.orca_process.poll() is not None,
                             WAIT * 2):
            raise Skip("Orca did not start")
        if self.orca_process.poll() is not None:
            raise Skip("Orca ended at start (exit %d)" % self.orca_process.returncode)
        self.quiet()

    @staticmethod
    def wait_for(predicate, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.05)
        return False

    def spoken(self):
        with open(self.speech_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def quiet(self, start=None, minimum=0.3):
        """Waits until Orca has said nothing new for QUIET seconds; returns what it said since start
        (a length of the log; by default now)."""
        if start is None:
            start = len(self.spoken())
        time.sleep(minimum)
        last, since = len(self.spoken()), time.monotonic()
        deadline = time.monotonic() + 10
        while time.monotonic() - since < QUIET and time.monotonic() < deadline:
            time.sleep(0.1)
            now = len(self.spoken())
            if now != last:
                last, since = now, time.monotonic()
        return self.spoken()[start:]

    def keys(self, command, heard_enough=lambda heard: True):
        """Sends keys (an xdotool command line); returns what Orca says for them: all it says until
        heard_enough(utterances so far) holds (or SPEAK seconds have passed) and it goes quiet."""
        start = len(self.spoken())
        subprocess.run(["xdotool"] + command.split(), env=self.env, check=True)
        deadline = time.monotonic() + SPEAK
        while time.monotonic() < deadline and not heard_enough(utterances(self.spoken()[start:])):
            time.sleep(0.1)
        return self.quiet(start)


def utterances(text):
    """What Orca spoke, one string per utterance; an utterance's voice comes as one set of settings
    or as a list of them (a text that Orca reads as it was inserted)."""
    return re.findall(r"SPEECH OUTPUT: '(.*)'(?: voice=\w+)?\s*\[?\{.*\}\]?\s*$", text, re.M)


def program_answers(world):
    """True when the program answers an AT-SPI call on its root object within 5 s."""
    a11y = world.a11y_address()
    listing = subprocess.run(["gdbus", "call", "--address", a11y, "--dest", "org.a11y.atspi.Registry",
                              "--object-path", "/org/a11y/atspi/accessible/root", "--method",
                              "org.a11y.atspi.Accessible.GetChildren", "--timeout", "5"],
                             env=world.env, capture_output=True, text=True)
    for name in re.findall(r"\('(:[0-9.]+)'", listing.stdout):
        reply = subprocess.run(["gdbus", "call", "--address", a11y, "--dest", name, "--object-path",
                                "/org/a11y/atspi/accessible/root", "--method", "org.freedesktop.DBus.Properties.Get",
                                "org.a11y.atspi.Accessible", "Name", "--timeout", "5"],
                               env=world.env, capture_output=True, text=True)
        if "quenlo" in reply.stdout:
            return True
    return False


def says(*fragments):
    """Each fragment is in some utterance."""
    def test(heard):
        missing = [f for f in fragments if not any(f in u for u in heard)]
        return "not heard: %s" % missing if missing else None
    return test


def says_one_of(*fragments):
    """Some utterance holds one of the fragments."""
    def test(heard):
        return None if any(f in u for f in fragments for u in heard) else "heard none of %s" % list(fragments)
    return test


def once(fragment):
    """Exactly one utterance holds fragment."""
    def test(heard):
        count = sum(fragment in u for u in heard)
        return None if count == 1 else "%r heard %d times" % (fragment, count)
    return test


def never(*fragments):
    """No utterance holds any of the fragments."""
    def test(heard):
        found = [f for f in fragments if any(f in u for u in heard)]
        return "heard: %s" % found if found else None
    return test


def exactly(*expected):
    """The utterances are these, and no others."""
    def test(heard):
        return None if list(heard) == list(expected) else "heard %s, expected %s" % (heard, list(expected))
    return test


# Ctrl held for a moment around Left: Orca must see it down, or it takes the key for a plain Left
CTRL_LEFT = "keydown ctrl sleep 1 key Left sleep 1 keyup ctrl"
CHATTER = never("не выделен")
# a field's context menu in Russian: its first enabled item is spoken
MENU = says_one_of("Отменить действие", "Повторить действие", "Вырезать", "Копировать", "Вставить", "Удалить",
                   "Выделить всё")

# (what, xdotool command, checks): a keyboard walk from the table's header through every kind of control
WALK = [
    ("down to the first item", "key Down", [says("Первый пункт")]),
    ("right: the column's name", "key Right", [says("Краткий пункт", "Первый пункт")]),
    ("down to the second item", "key Down", [says("Второй пункт")]),
    ("Tab to the short name", "key Tab", [says("Короткое название пункта"), once("Второй пункт"),
                                          never("пунк'", "пунк "), CHATTER]),
    ("Ctrl+Left at the end of the short name", CTRL_LEFT, [says("пункт")]),
    ("Tab to the type box", "key Tab", [says("Тип пункта"), once("добавление"), CHATTER]),
    ("Shift+F10: the box's context menu", "key shift+F10", [MENU]),
    ("Escape closes it", "key Escape", []),
    ("Tab to the done box", "key Tab", [says("Выполнено?"), once("нет"), CHATTER]),
    # a pick with the keys, then back to the table: moving the row then reads the row alone, also
    # where that changes the done box's word
    ("Up picks да in the done box", "key Up", [exactly("да")]),
    ("Shift+Tab to the type box", "key shift+Tab", [says("Тип пункта"), CHATTER]),
    ("Shift+Tab to the short name", "key shift+Tab", [says("Короткое название пункта"), CHATTER]),
    ("Shift+Tab back to the table", "key shift+Tab", [says("Список пунктов", "Второй пункт", "да."), CHATTER]),
    ("down to the third item: the row alone", "key Down", [exactly("отменено.", "Третий пункт.", "нет.")]),
    ("up to the second item: the row alone", "key Up", [exactly("добавление.", "Второй пункт.", "да.")]),
    ("Tab to the short name again", "key Tab", [says("Короткое название пункта"), CHATTER]),
    ("Tab to the type box again", "key Tab", [says("Тип пункта"), CHATTER]),
    ("Tab to the done box: да", "key Tab", [says("Выполнено?"), once("да."), CHATTER]),
    ("Tab to Add", "key Tab", [says("Добавить"), CHATTER]),
    ("Space adds the item", "key space", [says("Добавлен пункт Второй пункт, строка 5")]),
    ("Down to Delete", "key Down", [says("Удалить")]),
    ("Down to the arrow pair", "key Down", [says("Вверх")]),
    ("Space moves the item up", "key space", [says("Второй пункт, строка 1")]),
    ("Right to the down arrow", "key Right", [says("Вниз")]),
    ("Space moves it down again", "key space", [says("Второй пункт, строка 2")]),
    ("Shift+Tab back to Delete", "key shift+Tab", [says("Удалить")]),
    ("Space deletes the item", "key space", [says("Удалён пункт Второй пункт; Третий пункт, строка 2")]),
    ("Tab to Clear list", "key Tab", [says("Очищение списка")]),
    # the fields show the item that moved into the selected row: its text is read
    ("Tab to the memo: its text", "key Tab", [says("Полное содержание пункта"), says("три")]),
    ("Menu key: the memo's context menu", "key Menu", [MENU]),
    ("Escape closes it", "key Escape", []),
    # the item of 254 lines loads into the memo as one change: Orca reads the row, not the lines,
    # and still follows the next key
    ("Tab back to the table", "key Tab", [says("Третий пункт")]),
    ("down to the long item: the row alone", "key Down", [exactly("добавление.", "Длинный пункт.", "нет.")]),
    ("up again: the row at once", "key Up", [says("Третий пункт")]),
]


# what Orca says as the window opens: its caption, the table and the table's 19 rows
OPENING = [says(CAPTION, "Список пунктов"), says_one_of("19 строк")]


def walk(world, heard):
    print("the window opens: %s" % heard)
    for test in OPENING:
        problem = test(heard)
        check(problem is None, "the window opens: %s" % problem)
    silent = 0
    for what, command, tests in WALK:
        heard = utterances(world.keys(command, lambda heard: all(test(heard) is None for test in tests)))
        print("%s: %s" % (what, heard))
        # Orca that says nothing for a few keys has lost the program: the rest would only wait
        silent = 0 if heard else silent + 1
        if silent == 3:
            check(False, "Orca said nothing for three keys in a row; stopped at: %s" % what)
            return
        for test in tests:
            problem = test(heard)
            check(problem is None, "%s: %s" % (what, problem))
        if command == CTRL_LEFT:
            check(program_answers(world), "the program no longer answers after Ctrl+Left")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--interop", required=True)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--explore", nargs="*", help="key steps to run and print instead of the walk")
    args = parser.parse_args()

    def too_long(*_):
        raise TimeoutError("the walk took too long")

    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(140)  # below ctest's limit, so that everything started here is stopped
    scratch = tempfile.mkdtemp(prefix="quenlo-orca-")
    if args.verbose:
        print("scratch:", scratch)
    world = World(scratch, args.verbose)
    started = time.monotonic()
    program = None
    try:
        for tool in ("Xvfb", "dbus-daemon", "openbox", "xdotool", "speech-dispatcher", "gdbus", "localedef"):
            if not shutil.which(tool):
                raise Skip("%s is not installed" % tool)
        if not os.path.exists("/usr/bin/orca"):
            raise Skip("Orca is not installed")
        world.locale()
        world.x_server()
        world.buses()
        world.speech_server()
        world.orca()
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        write_store(work, args.interop)
        program_env = dict(world.env, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        # Orca that has just started may miss a window that opens while it sets itself up, and
        # then follows nothing: a start that it did not hear at all is tried once more
        for attempt in (1, 2):
            opened = len(world.spoken())
            program = world.spawn([os.path.abspath(args.binary)], cwd=work, env=program_env)
            if not world.wait_for(lambda: subprocess.run(["xdotool", "search", "--name", re.escape(CAPTION)],
                                                         env=world.env, capture_output=True).returncode == 0, WAIT):
                check(False, "the window did not open")
                return 1
            deadline = time.monotonic() + SPEAK
            while time.monotonic() < deadline and not all(test(utterances(world.spoken()[opened:])) is None
                                                          for test in OPENING):
                time.sleep(0.1)
            heard = utterances(world.quiet(opened))
            if heard or attempt == 2:
                break
            print("Orca heard nothing as the window opened; the program starts again")
            program.terminate()
            program.wait(10)
            world.quiet()
        if args.explore is not None:
            print("[start]", heard)
            for step in args.explore:
                print(step, utterances(world.keys(step)))
            return 0
        walk(world, heard)
    except Skip as reason:
        print("SKIP:", reason)
        return SKIP
    finally:
        signal.alarm(0)
        world.stop()
        print("took %.1f s" % (time.monotonic() - started))
        if not args.verbose:
            shutil.rmtree(scratch, ignore_errors=True)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
