#!/usr/bin/env python3
"""Writes docs/benchmarks.md from the rows the benchmark programs left in a folder, one file per
program, with the date and the machine of the run."""

import argparse
import datetime
import os
import platform
from pathlib import Path

# the programs' rows in the order of the tables; a program that did not run is left out
FIGURES = ["StoreBench.md", "StartupBench.md", "ExportBench.md"]
COMMANDS = ["ListCommandsBench.md"]


def cpu():
    """The processor's model and its cores (and threads, when they differ), from /proc/cpuinfo."""
    model, threads, cores = "unknown processor", 0, set()
    entry = {}
    for line in Path("/proc/cpuinfo").read_text(errors="replace").splitlines() + [""]:
        if not line.strip():
            if "processor" in entry:
                threads += 1
                model = entry.get("model name", model)
                cores.add((entry.get("physical id"), entry.get("core id", entry["processor"])))
            entry = {}
            continue
        key, _, value = line.partition(":")
        entry[key.strip()] = value.strip()
    count = len(cores) or os.cpu_count() or 0
    return f"{model}, {count} cores" + (f" ({threads} threads)" if threads and threads != count else "")


def rows(folder, names):
    text = ""
    for name in names:
        part = folder / name
        if part.exists():
            text += part.read_text()
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=Path, required=True, help="folder of the programs' rows")
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--qt", default="", help="the Qt version the programs were built with")
    args = parser.parse_args()

    now = datetime.datetime.now(datetime.timezone.utc)
    machine = f"{cpu()}, Linux {platform.release()}"
    if args.qt:
        machine += f", Qt {args.qt}"
    text = f"""# Benchmarks

The figures of the last `make bench`, which writes this page; each ratio is of medians from the
same run. The targets are explained in the [README](../README.md#performance).

- Run: {now:%Y-%m-%d %H:%M} UTC
- Machine: {machine}

"""
    figures = rows(args.rows, FIGURES)
    if figures:
        text += "| what | figure | target |\n|---|---|---|\n" + figures + "\n"
    commands = rows(args.rows, COMMANDS)
    if commands:
        text += (
            "List commands through the window's handlers, offscreen: median time for each list size, "
            "and in brackets\nits growth from the tenfold smaller list (`ListCommandsBench`; 10 is "
            "linear, 100 quadratic).\n\n"
            "| command | 1,000 items | 10,000 items | 100,000 items |\n|---|---|---|---|\n" + commands
        )
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(text)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
