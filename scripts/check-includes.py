#!/usr/bin/env python3
"""Fails when a source file includes a header of a room above its own, or one its folder is kept
out of.

Rooms, lowest first: a room may include its own headers and those of any lower room, never
those of a higher room or of another room on its own level. Tests, benchmarks and fuzz targets
may include anything; no room includes them (the test doubles and helpers live under tests/).
"""
import pathlib
import re
import sys

# Room -> level. Rooms on one level are siblings and stay out of each other.
LEVELS = {
    "platform": 0,
    "messages": 1,
    "common": 2,
    "ocspext": 3,
    "engine": 4,
    "desktop": 5,
    "service": 6,
    "provider": 6,
    "monitor": 6,
    "console": 6,
    "probe": 6,
    "setup": 6,
    "tools": 6,
}
UNRESTRICTED = {"tests", "bench", "fuzz"}
# Folders kept from a lower room they could otherwise reach: the validation core and the CRL
# cache are handed their policy as plain values and never read settings themselves.
KEPT_OUT = {"engine/validation": ["common/settings/"], "engine/crl": ["common/settings/"]}
SOURCES = {".h", ".hpp", ".c", ".cc", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def violations(top: pathlib.Path):
    for room, level in LEVELS.items():
        base = top / room
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                inside = path.relative_to(top).as_posix()
                for folder, banned in KEPT_OUT.items():
                    if inside.startswith(folder + "/") and any(
                            match.group(1).startswith(b) for b in banned):
                        yield f"{inside}:{number}: {folder}/ includes {match.group(1)}"
                target = match.group(1).split("/", 1)[0]
                if target in UNRESTRICTED:
                    yield f"{path.relative_to(top)}:{number}: {room}/ includes {match.group(1)}"
                    continue
                if target == room or target not in LEVELS:
                    continue
                if LEVELS[target] >= level:
                    yield f"{path.relative_to(top)}:{number}: {room}/ includes {match.group(1)}"


def main() -> int:
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    found = list(violations(top.resolve()))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"check-includes: {len(found)} include(s) reach a room above or beside their own",
              file=sys.stderr)
        return 1
    print("check-includes: every room includes only itself and the rooms below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
