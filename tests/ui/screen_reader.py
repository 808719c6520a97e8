#!/usr/bin/env python3
"""The program as a screen reader sees it: started on an X server (Xvfb) with the AT-SPI bus, it
is read and worked through AT-SPI, as Orca reads a Qt program, with the system locale set to C.

  screen_reader.py --binary build/quenlo --interop tests/core/interop.py

Checks: the main window is a frame with its caption; the item table is a table of 19 rows and
3 columns under the column headers of the screen's top row, whose cells read the items; moving the current row with the keyboard selects and
focuses the new cell; pressing the up arrow's press action moves the item, with name changes for
the rewritten cells and the moved row current; a field's context menu reads in Russian; the done
box's edit field, focused with the box, is told unfocused when Shift+Tab leaves for the table; an
item of 254 lines reaches the full-text field as one text change; the hidden command buttons
offer no action, and pressing them opens nothing.

Runs under dbus-run-session (its own session bus). Exits 77 (skipped) only when no X server can
be started; every other failure fails the test.
"""
import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testsession import SKIP, check, exit_status, start_x_server  # noqa: E402

WAIT = 10.0  # seconds, for any one thing to happen


def focus_x_window(title):
    """Gives the X input focus to the top-level window with title, as a window manager would on
    a desktop (Xvfb has none). True when such a window was found."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    window_list = ctypes.POINTER(ctypes.c_ulong)
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(window_list),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), window_list(), ctypes.c_uint()
    x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                   ctypes.byref(children), ctypes.byref(count))
    found = False
    for i in range(count.value):
        name = ctypes.c_char_p()
        if x11.XFetchName(display, children[i], ctypes.byref(name)) and name.value == title.encode():
            x11.XSetInputFocus(display, children[i], 2, 0)  # RevertToParent, CurrentTime
            found = True
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return found


def write_store(folder, interop_path, items):
    """A store of items as the program writes it: records packed as one zlib stream, level 1."""
    sys.path.insert(0, os.path.dirname(interop_path))
    import interop
    records = [(done, item_type.encode("cp1251"), name.encode("cp1251"), [line.encode("cp1251") for line in lines])
               for done, item_type, name, lines in items]
    with open(os.path.join(folder, "quenlo.qnz"), "wb") as f:
        f.write(zlib.compress(interop.encode_data(records, False), 1))


LONG_LINES = [f"строка {n}" for n in range(1, 255)]  # as many lines as a record holds
ITEMS = [(1, "исправление", "Первый", ["один"]),
         (0, "добавление", "Второй", ["два"]),
         (0, "отменено", "Третий", ["три"]),
         (0, "добавление", "Длинный", LONG_LINES)]
HIDDEN_BUTTONS = ["Сохранить", "Загрузить", "Экспорт", "Настройки"]
CAPTION = "Quenlo v1.0 [rc1] by Kelmoth"
KEY_UP, KEY_DOWN, KEY_TAB, KEY_BACKTAB = 0xff52, 0xff54, 0xff09, 0xfe20  # X keysyms
KEY_ESCAPE, KEY_MENU = 0xff1b, 0xff67
RUSSIAN_MENU = ["Отменить действие", "Повторить действие", "Вырезать", "Копировать", "Вставить", "Удалить",
                "Выделить всё"]


def run_checks(binary, work):
    import pyatspi
    from gi.repository import Atspi, GLib

    context = GLib.MainContext.default()
    events = []

    def on_event(event):
        try:
            source = event.source
            entry = {"type": event.type, "role": source.getRoleName(), "name": source.name,
                     "detail": event.detail1, "source": source}
            if entry["role"] == "popup menu" and event.detail1 == 1:
                entry["items"] = [child.name for child in source if child.getRoleName() == "menu item"]
            events.append(entry)
        except GLib.Error:
            pass  # an object that went away before it could be read

    listener = Atspi.EventListener.new(on_event)
    for kind in ("focus:", "object:state-changed:selected", "object:state-changed:showing",
                 "object:state-changed:focused",
                 "object:property-change:accessible-name", "object:text-changed"):
        listener.register(kind)

    def pump():
        while context.iteration(False):
            pass

    def wait_for(predicate, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            pump()
            try:
                if predicate():
                    return True
            except GLib.Error:
                pass  # the tree is changing; ask again
            time.sleep(0.05)
        return check(False, "timed out waiting for " + what)

    def states(accessible):
        state = accessible.getState()
        return {name for name, value in (("selected", pyatspi.STATE_SELECTED), ("focused", pyatspi.STATE_FOCUSED),
                                         ("active", pyatspi.STATE_ACTIVE)) if state.contains(value)}

    def last_focus():
        focus = [e for e in events if e["type"] == "focus:"]
        return (focus[-1]["role"], focus[-1]["name"]) if focus else None

    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANG="C", LC_ALL="C")
    env.pop("LANGUAGE", None)
    program = subprocess.Popen([binary], cwd=work, env=env)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        app = []
        if not wait_for(lambda: app.extend(a for a in desktop if a is not None and a.name == "quenlo") or app,
                        "the program on the AT-SPI bus"):
            return
        frames = []
        if not wait_for(lambda: frames.extend(c for c in app[0] if c.getRoleName() == "frame") or frames,
                        "the main window"):
            return
        frame = frames[0]
        check(frame.name == CAPTION, f"the main window is named {frame.name!r}")
        check(focus_x_window(CAPTION), "no X window titled " + CAPTION)
        wait_for(lambda: "active" in states(frame), "the main window to be active")

        tables = [c for c in frame if c.getRoleName() == "table"]
        if not check(len(tables) == 1, f"the window holds {len(tables)} tables"):
            return
        table = tables[0].queryTable()
        check(tables[0].name == "Список пунктов", f"the table is named {tables[0].name!r}")
        check((table.nRows, table.nColumns) == (19, 3), f"the table has {table.nRows} x {table.nColumns} cells")
        headers = [table.getColumnHeader(col) for col in range(3)]
        check([h.name if h else None for h in headers] == ["Тип", "Краткий пункт", "Сделано"],
              f"the column headers read {[h.name if h else None for h in headers]}")

        def cell(col, row):
            """The screen's cell (col, row): row 0 holds the column headers, the table's rows follow."""
            return headers[col] if row == 0 else table.getAccessibleAt(row - 1, col)

        def row_names(row):
            return [cell(col, row).name for col in range(3)]

        def cell_states(col, row):
            return states(cell(col, row))

        expected = [["Тип", "Краткий пункт", "Сделано"]] + [[t, n, "да" if d else "нет"] for d, t, n, _ in ITEMS]
        expected.append(["пусто", "пусто", "пусто"])
        for row, names in enumerate(expected):
            check(row_names(row) == names, f"row {row} reads {row_names(row)}, expected {names}")
        wait_for(lambda: cell_states(0, 0) >= {"selected", "focused"}, "the first cell to be current")
        # the table has the focus as the window opens: the header cell is the last object told of it
        wait_for(lambda: last_focus() in {("table column header", "Тип"), ("column header", "Тип")},
                 "the focus event of the first cell")

        # the current row moves down twice with the keyboard
        for _ in range(2):
            Atspi.generate_keyboard_event(KEY_DOWN, None, Atspi.KeySynthType.SYM)
        wait_for(lambda: cell_states(0, 2) >= {"selected", "focused"}, "row 2 to be current after two Down keys")
        check(not (cell_states(0, 0) | cell_states(0, 1)) & {"selected", "focused"}, "an earlier cell is still current")
        wait_for(lambda: last_focus() == ("table cell", "добавление"), "the focus event of row 2's cell")

        # the up arrow, pressed through its action, moves the item up
        arrows = pyatspi.findAllDescendants(frame, lambda a: a.getRoleName() == "push button" and a.name == "Вверх")
        if not check(len(arrows) == 1, f"{len(arrows)} push buttons named Вверх"):
            return
        action = arrows[0].queryAction()
        check(action.nActions == 1 and action.getName(0).lower() == "press",
              f"the up arrow has actions {[action.getName(i) for i in range(action.nActions)]}")
        events.clear()
        action.doAction(0)
        wait_for(lambda: row_names(1) == expected[2] and row_names(2) == expected[1], "the item to move up")
        wait_for(lambda: cell_states(0, 1) >= {"selected", "focused"}, "row 1 to be current after the move")
        wait_for(lambda: last_focus() == ("table cell", "добавление"), "the focus event of the moved item's cell")
        renamed = {e["name"] for e in events if e["type"].startswith("object:property-change:accessible-name")}
        check(renamed >= set(expected[1] + expected[2]), f"name changes heard for {sorted(renamed)}")

        # a field's context menu, opened with the menu key, reads in Russian
        fields = pyatspi.findAllDescendants(frame, lambda a: a.getRoleName() == "text"
                                            and a.name == "Короткое название пункта")
        if not check(len(fields) == 1, f"{len(fields)} fields named Короткое название пункта"):
            return
        fields[0].queryComponent().grabFocus()
        wait_for(lambda: "focused" in states(fields[0]), "the short name field to take the focus")
        events.clear()
        Atspi.generate_keyboard_event(KEY_MENU, None, Atspi.KeySynthType.SYM)
        menus = []
        if wait_for(lambda: menus.extend(e["items"] for e in events if "items" in e) or menus, "a context menu"):
            entries = [item.split("\t")[0] for item in menus[0]]
            check(entries == RUSSIAN_MENU, f"the context menu reads {menus[0]}")
        Atspi.generate_keyboard_event(KEY_ESCAPE, None, Atspi.KeySynthType.SYM)
        wait_for(lambda: "focused" in states(fields[0]), "the short name field to have the focus again")

        # The done box, changed with the keys, then left for the table: its edit field reports the
        # focus while the box has it, and a screen reader must hear that it lost it, or it takes a
        # later change of the field's text (a row loaded into the fields) for the user's.
        def labelled(accessible, label):
            return any(relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                       and any(relation.getTarget(i).name == label for i in range(relation.getNTargets()))
                       for relation in accessible.getRelationSet())

        boxes = pyatspi.findAllDescendants(frame, lambda a: a.getRoleName() == "combo box"
                                           and labelled(a, "Выполнено?"))
        if not check(len(boxes) == 1, f"{len(boxes)} combo boxes labelled Выполнено?"):
            return
        edits = [child for child in boxes[0] if child.getRoleName() == "text"]
        if not check(len(edits) == 1, f"the done box holds {len(edits)} text fields"):
            return
        done_edit = edits[0].queryText()
        for _ in range(2):
            Atspi.generate_keyboard_event(KEY_TAB, None, Atspi.KeySynthType.SYM)
        wait_for(lambda: "focused" in states(boxes[0]), "the done box to take the focus")
        Atspi.generate_keyboard_event(KEY_UP, None, Atspi.KeySynthType.SYM)
        wait_for(lambda: done_edit.getText(0, -1) == "да", "the done box to pick да")
        check("focused" in states(edits[0]), "the done box's edit field does not report the focus inside the box")
        events.clear()
        for _ in range(3):
            Atspi.generate_keyboard_event(KEY_BACKTAB, None, Atspi.KeySynthType.SYM)
        wait_for(lambda: last_focus() == ("table cell", "добавление"), "Shift+Tab back to the table")
        lost = [e["detail"] for e in events if e["type"] == "object:state-changed:focused" and e["source"] == edits[0]]
        check(lost == [0], f"the done box's edit field was told focused {lost} on the way back to the table")
        check("focused" not in states(edits[0]), "the done box's edit field still reports the focus in the table")

        # The long item, loaded into the full-text field line by line, is one change of its text:
        # a screen reader that heard each line as it came would be busy for a minute.
        memos = pyatspi.findAllDescendants(frame, lambda a: a.getRoleName() == "text"
                                           and a.name == "Полное содержание пункта")
        if not check(len(memos) == 1, f"{len(memos)} fields named Полное содержание пункта"):
            return
        memo_text = memos[0].queryText()
        for _ in range(2):
            Atspi.generate_keyboard_event(KEY_DOWN, None, Atspi.KeySynthType.SYM)
        wait_for(lambda: memo_text.getText(0, -1) == "три\n", "row 3's text in the full-text field")
        time.sleep(0.5)
        pump()
        events.clear()
        Atspi.generate_keyboard_event(KEY_DOWN, None, Atspi.KeySynthType.SYM)
        wait_for(lambda: memo_text.getText(0, -1) == "\n".join(LONG_LINES) + "\n", "the long item's text")
        time.sleep(1.0)  # any later event of the load arrives meanwhile
        pump()
        changes = [e["type"] for e in events if e["type"].startswith("object:text-changed") and e["source"] == memos[0]]
        inserted = [t for t in changes if t.startswith("object:text-changed:insert")]
        check(len(inserted) == 1 and len(changes) <= 2,
              f"loading 254 lines sent {len(inserted)} text insertions ({len(changes)} text changes) for the field")

        # The hidden commands are out of reach: no action, and a press through AT-SPI opens nothing.
        windows_before = app[0].childCount
        for name in HIDDEN_BUTTONS:
            buttons = pyatspi.findAllDescendants(frame, lambda a: a.getRoleName() == "push button" and a.name == name)
            for button in buttons:
                try:
                    action = button.queryAction()
                except NotImplementedError:
                    continue
                check(action.nActions == 0,
                      f"the hidden {name} offers {[action.getName(i) for i in range(action.nActions)]}")
                try:
                    action.doAction(0)  # the press a screen reader would make
                except GLib.Error:
                    pass  # refused: nothing was pressed
        time.sleep(1.5)  # a dialog the press opened would show meanwhile
        pump()
        check(app[0].childCount == windows_before,
              f"pressing the hidden buttons opened {app[0].childCount - windows_before} windows")
    finally:
        listener.deregister("focus:")
        program.terminate()  # the window closes as on SIGTERM, saving the list
        try:
            program.wait(WAIT)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--interop", required=True)
    args = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("FAILED: run under dbus-run-session")

    # a bound on the whole run, whatever hangs
    def too_long(*_):
        raise TimeoutError("the check took too long")

    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(120)

    try:
        server, display = start_x_server(seconds=WAIT)
    except OSError as error:
        print("SKIP: Xvfb cannot run:", error)
        return SKIP
    if display is None:
        server.kill()
        server.wait()
        print("SKIP: no X server could be started (Xvfb)")
        return SKIP
    work = tempfile.mkdtemp(prefix="quenlo-screen-reader-")
    bus = None
    try:
        os.environ["DISPLAY"] = display
        # the accessibility bus, in a process group of its own: its dbus-daemon goes with it
        bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], start_new_session=True)
        from gi.repository import Gio, GLib
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)

        def bus_up():
            reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", GLib.Variant("(s)", ("org.a11y.Bus",)), None,
                                      Gio.DBusCallFlags.NONE, -1, None)
            return reply.unpack()[0]

        deadline = time.monotonic() + WAIT
        while not bus_up() and time.monotonic() < deadline:
            time.sleep(0.05)
        if not check(bus_up(), "the AT-SPI bus did not start"):
            return 1
        write_store(work, args.interop, ITEMS)
        run_checks(args.binary, work)
    finally:
        signal.alarm(0)
        if bus is not None:
            os.killpg(bus.pid, signal.SIGKILL)
            bus.wait()
        server.kill()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    if exit_status():
        return 1
    print("read and worked as a screen reader does")
    return 0


if __name__ == "__main__":
    sys.exit(main())
