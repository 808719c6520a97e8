#!/usr/bin/env python3
"""Names each test that a ctest run skipped, with its reason: the line the test gave for it
("SKIPPED: ..."), else its last line of output, else ctest's own note. Reads the JUnit file that
`ctest --output-junit` wrote; prints nothing when no test was skipped."""
import sys
import xml.etree.ElementTree as ElementTree


def reason(case):
    lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines() if line.strip()]
    said = [line for line in lines if line.startswith("SKIPPED:")]
    if said:
        return said[-1][len("SKIPPED:"):].strip()
    if lines:
        return lines[-1]
    return case.find("skipped").get("message", "")


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} JUNIT_FILE", file=sys.stderr)
        return 2
    skipped = [case for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
               if case.find("skipped") is not None]
    if skipped:
        print(f"\n{len(skipped)} tests skipped:")
        for case in skipped:
            print(f"  {case.get('name')}: {reason(case)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
