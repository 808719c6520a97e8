#!/usr/bin/env python3
"""Builds the Debian package with CPack in a scratch folder and checks what it holds.

Checks the exact list of files (directories aside), their modes and owners, that the
installed files are the project's own, the control fields (name, version, maintainer, the
dependencies computed from the binary plus fonts-wine, the display plugins and Qt's translations,
the recommended Wayland plugin), that the copyright file is machine-readable and holds the licence
of LICENSE, and that the changelog and the man page belong to this version.
"""
import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testsession import check, exit_status  # noqa: E402


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        sys.exit(f"FAILED: {' '.join(args)} exited with {result.returncode}")
    return result.stdout


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def paragraphs(text):
    """The paragraphs of a Debian control-style file, each a dict of field to value; a
    continuation line (leading space) joins its field's value, " ." standing for an empty line."""
    result = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and name:
                fields[name] += "\n" + ("" if line.strip() == "." else line[1:])
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        result.append(fields)
    return result


def check_copyright(path, license_path):
    """The copyright file is in the machine-readable format and says what LICENSE says: MIT, the
    same holder and year, the same permission text."""
    with open(path, encoding="utf-8") as f:
        header, *rest = paragraphs(f.read())
    check(header.get("Format") == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          f"copyright: no machine-readable Format line: {header.get('Format')!r}")
    files = [p for p in rest if p.get("Files") == "*"]
    licenses = {p["License"].split("\n", 1)[0]: p["License"].partition("\n")[2] for p in rest if "Files" not in p}
    check(len(files) == 1, "copyright: no single 'Files: *' paragraph")
    with open(license_path, encoding="utf-8") as f:
        license_lines = f.read().strip().splitlines()
    check(license_lines[0] == "MIT License", f"LICENSE is not the MIT licence: {license_lines[0]!r}")
    holder = re.fullmatch(r"Copyright \(c\) (.+)", license_lines[2])
    check(holder is not None, f"LICENSE has no copyright line: {license_lines[2]!r}")
    if files and holder:
        check(files[0].get("Copyright") == holder.group(1),
              f"copyright says {files[0].get('Copyright')!r}, LICENSE says {holder.group(1)!r}")
        check(files[0].get("License") == "MIT", f"copyright: Files: * is under {files[0].get('License')!r}")
    check(licenses.get("MIT", "").strip() == "\n".join(license_lines[4:]).strip(),
          "copyright: the MIT licence text differs from LICENSE")


def check_changelog(path, version, maintainer):
    """The Debian changelog's latest entry is of this version and signed by the maintainer."""
    lines = gzip.decompress(read_bytes(path)).decode("utf-8").splitlines()
    head = re.fullmatch(r"quenlo \(([^)]+)\) [a-z-]+; urgency=[a-z]+", lines[0])
    check(head is not None and head.group(1) == version, f"changelog starts with {lines[0]!r}, not version {version}")
    trailer = next((line for line in lines if line.startswith(" -- ")), "")
    check(trailer.startswith(f" -- {maintainer}  "), f"changelog trailer {trailer!r} is not by {maintainer}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--metainfo", required=True)
    parser.add_argument("--manpage", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--app-id", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    run([args.cpack, "-G", "DEB", "--config", args.config, "-B", args.work])
    debs = glob.glob(os.path.join(args.work, "*.deb"))
    if len(debs) != 1:
        sys.exit(f"FAILED: expected one .deb in {args.work}, found {debs}")
    deb = debs[0]
    print(f"package: {os.path.basename(deb)}")

    app = args.app_id
    expected = {
        "./usr/bin/quenlo": "-rwxr-xr-x",
        f"./usr/share/applications/{app}.desktop": "-rw-r--r--",
        f"./usr/share/icons/hicolor/scalable/apps/{app}.svg": "-rw-r--r--",
        f"./usr/share/icons/hicolor/48x48/apps/{app}.png": "-rw-r--r--",
        f"./usr/share/metainfo/{app}.metainfo.xml": "-rw-r--r--",
        "./usr/share/man/man1/quenlo.1.gz": "-rw-r--r--",
        "./usr/share/doc/quenlo/copyright": "-rw-r--r--",
        "./usr/share/doc/quenlo/changelog.gz": "-rw-r--r--",
    }

    # dpkg-deb -c lines: mode owner/group size date time path
    files = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        fields = line.split(None, 5)
        check(len(fields) == 6, f"unexpected listing line: {line!r}")
        if len(fields) != 6:
            continue
        mode, owner, path = fields[0], fields[1], fields[5]
        check(owner == "root/root", f"{path} is owned by {owner}, not root/root")
        if mode.startswith("d"):
            check(mode == "drwxr-xr-x", f"directory {path} has mode {mode}")
            continue
        files[path] = mode
    print("files:", *sorted(files), sep="\n  ")
    for path in sorted(set(expected) - set(files)):
        check(False, f"missing from the package: {path}")
    for path in sorted(set(files) - set(expected)):
        check(False, f"not expected in the package: {path}")
    for path, mode in expected.items():
        if path in files:
            check(files[path] == mode, f"{path} has mode {files[path]}, expected {mode}")

    # The installed files are the project's own, byte for byte (the binary: a stripped ELF).
    root = os.path.join(args.work, "root")
    run(["dpkg-deb", "-x", deb, root])
    packaging = os.path.join(args.source, "packaging")
    same = {
        f"usr/share/applications/{app}.desktop": os.path.join(packaging, f"{app}.desktop"),
        f"usr/share/icons/hicolor/scalable/apps/{app}.svg": os.path.join(packaging, f"{app}.svg"),
        f"usr/share/icons/hicolor/48x48/apps/{app}.png": os.path.join(packaging, f"{app}.png"),
        f"usr/share/metainfo/{app}.metainfo.xml": args.metainfo,
        "usr/share/man/man1/quenlo.1.gz": args.manpage,
        "usr/share/doc/quenlo/copyright": os.path.join(packaging, "copyright"),
        "usr/share/doc/quenlo/changelog.gz": args.changelog,
    }
    for inside, original in same.items():
        path = os.path.join(root, inside)
        if os.path.exists(path):
            check(read_bytes(path) == read_bytes(original), f"{inside} differs from {original}")
    binary = os.path.join(root, "usr/bin/quenlo")
    if os.path.exists(binary):
        description = run(["file", "-b", binary])
        check(description.startswith("ELF") and "executable" in description,
              f"usr/bin/quenlo is not an ELF executable: {description.strip()}")
        check("not stripped" not in description, f"usr/bin/quenlo is not stripped: {description.strip()}")

    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Recommends", "Section", "Maintainer"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).strip()
        print(f"{name}: {fields[name]}")
    check(fields["Package"] == "quenlo", f"Package is {fields['Package']!r}")
    check(fields["Version"] == "1.0.0", f"Version is {fields['Version']!r}")
    arch = run(["dpkg", "--print-architecture"]).strip()
    check(fields["Architecture"] == arch, f"Architecture is {fields['Architecture']!r}, expected {arch!r}")
    check(os.path.basename(deb) == f"quenlo_1.0.0_{arch}.deb", f"file name is {os.path.basename(deb)}")
    check(fields["Section"] != "" and fields["Maintainer"] != "", "Section or Maintainer is empty")
    depends = [re.split(r"[\s(]", alt.strip(), maxsplit=1)[0]
               for dep in fields["Depends"].split(",") for alt in dep.split("|")]
    for needed in ("fonts-wine", "qt6-translations-l10n", "libqt6widgets6", "libqt6gui6", "libqt6core6", "zlib1g", "libc6"):
        check(needed in depends, f"Depends lacks {needed}: {fields['Depends']!r}")
    check(re.fullmatch(r"[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>", fields["Maintainer"]) is not None,
          f"Maintainer is not 'Name <address>': {fields['Maintainer']!r}")
    check("qt6-wayland" in fields["Recommends"].split(", ") or "qt6-wayland" in depends,
          f"neither Recommends nor Depends name qt6-wayland: {fields['Recommends']!r}")

    doc = os.path.join(root, "usr/share/doc/quenlo")
    if os.path.exists(os.path.join(doc, "copyright")):
        check_copyright(os.path.join(doc, "copyright"), os.path.join(args.source, "LICENSE"))
    if os.path.exists(os.path.join(doc, "changelog.gz")):
        check_changelog(os.path.join(doc, "changelog.gz"), fields["Version"], fields["Maintainer"])
    manpage = os.path.join(root, "usr/share/man/man1/quenlo.1.gz")
    if os.path.exists(manpage):
        title = gzip.decompress(read_bytes(manpage)).decode("utf-8").splitlines()[0]
        check(re.match(rf'\.TH QUENLO 1 "[^"]+" "quenlo {re.escape(fields["Version"])}"', title) is not None,
              f"man page is not quenlo(1) of version {fields['Version']}: {title!r}")

    if exit_status():
        return 1
    print("package content as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
