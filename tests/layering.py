#!/usr/bin/env python3
"""The source folders' dependencies: core includes no Qt header and nothing of the component
layer or the windows, the component layer nothing of the windows, and no two units (a header
and its source) reach each other through their includes, directly or round a longer circle."""
import argparse
import pathlib
import re
import sys

LAYERS = ["core", "platform", "ui"]  # each may use the ones before it
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the project's source folder")
    root = pathlib.Path(parser.parse_args().source)

    units = {}  # unit name -> (layer, set of included unit names)
    system = {}  # unit name -> system headers it includes
    for layer in LAYERS:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            unit = path.stem
            includes = INCLUDE.findall(path.read_text(encoding="utf-8"))
            entry = units.setdefault(unit, (layer, set()))
            entry[1].update(pathlib.Path(name).stem for kind, name in includes if kind == '"')
            system.setdefault(unit, set()).update(name for kind, name in includes if kind == "<")

    faults = []
    for unit, (layer, used) in sorted(units.items()):
        if layer == "core":
            faults += [f"{unit}: core includes Qt's <{h}>" for h in sorted(system[unit]) if h.startswith("Q")]
        for other in sorted(used - {unit}):
            if other in units and LAYERS.index(units[other][0]) > LAYERS.index(layer):
                faults.append(f"{unit} ({layer}) includes {other} ({units[other][0]})")

    # circles: depth-first search over the units' includes
    state = {}
    stack = []

    def visit(unit):
        state[unit] = "open"
        stack.append(unit)
        for other in sorted(units[unit][1] - {unit}):
            if other not in units:
                continue
            if state.get(other) == "open":
                faults.append("include circle: " + " -> ".join(stack[stack.index(other):] + [other]))
            elif other not in state:
                visit(other)
        stack.pop()
        state[unit] = "done"

    for unit in sorted(units):
        if unit not in state:
            visit(unit)

    for fault in faults:
        print(fault)
    print(f"{len(units)} units, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
