#!/usr/bin/env python3
"""The rooms of the code and the floors they stand on, checked from the includes.

A room is a folder of src/ or tools/. Each stands on a floor; a file may
include only files of its own room or of a lower floor, so no include runs
up a floor or sideways into another room of the same floor, and the rooms
can have no circle. Run from anywhere: prints the floors and every include
that breaks the rule, and exits non-zero if there is one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

FLOORS = [
    ["io", "threads"],                 # files, formats, the error type; the thread and waiting policy
    ["state"],                         # the grids, the parameters, the parallel loops
    ["frame", "forcing", "solver", "input"],  # the fixed frame, the storm, the kernels, the readers
    ["cal", "results"],                # the time loop and its outputs; the results module
    ["driver"],                        # the program: options, the run, the case check
    ["tools/map", "tools/ensemble", "tools/case"],   # the other programs
]
FLOOR = {room: n for n, rooms in enumerate(FLOORS) for room in rooms}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    """The room of a file under src/ or tools/, or None."""
    rel = path.relative_to(ROOT).parts
    if rel[0] == "src" and len(rel) > 2:
        return rel[1]
    if rel[0] == "tools" and len(rel) > 2 and rel[1] != "dev":
        return "tools/" + rel[1]
    return None


def main():
    problems = []
    edges = set()
    files = [p for d in ("src", "tools") for p in (ROOT / d).rglob("*") if p.suffix in (".h", ".cpp")]
    for f in sorted(files):
        room = room_of(f)
        if room is None:
            continue
        if room not in FLOOR:
            problems.append(f"{f.relative_to(ROOT)}: room {room} stands on no floor")
            continue
        for inc in INCLUDE.findall(f.read_text()):
            target = inc.split("/")[0] if "/" in inc else room  # "case_data.h" is the file's own room
            if target not in FLOOR:
                continue
            if target == room:
                continue
            edges.add((room, target))
            if FLOOR[target] >= FLOOR[room]:
                way = "up" if FLOOR[target] > FLOOR[room] else "sideways"
                problems.append(f"{f.relative_to(ROOT)}: includes {inc}, {way} from floor {FLOOR[room]} to {FLOOR[target]}")
    for n, rooms in reversed(list(enumerate(FLOORS))):
        below = sorted({t for (r, t) in edges if r in rooms})
        print(f"floor {n}: {', '.join(rooms)}" + (f"  (on {', '.join(below)})" if below else ""))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
