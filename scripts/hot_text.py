#!/usr/bin/env python3
"""Writes the linker script that gathers the code the common runs execute (see scripts/hot-text).

    scripts/hot_text.py ZARN ZARN_MAP OUT_LD

Each run is profiled with callgrind; every function it executed in ZARN is looked up by name in
the symbol table, and each address found goes back, through the link map, to the input section
that holds it. The script names those sections run by run, --version first, so that the shortest
run touches the fewest pages.
"""

import bisect
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import cli_cost_bench as bench  # noqa: E402  (the loopback server and project it sets up)


def executed_functions(profile, binary):
    """Names of the functions of `binary` in a callgrind profile, in the order they are listed."""
    objects, functions, current, names, seen = {}, {}, None, [], set()
    for line in open(profile):
        found = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if found:
            kind, key, name = found.groups()
            if name:
                objects[key] = name
            if kind == "ob":
                current = objects[key]
            continue
        found = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if found:
            kind, key, name = found.groups()
            if name:
                functions[key] = re.sub(r"'\d+$", "", name)
            if kind == "fn" and current == binary and functions[key] not in seen:
                seen.add(functions[key])
                names.append(functions[key])
    return names


def profile(command, work, feed=None):
    out = os.path.join(work, f"callgrind.{len(os.listdir(work))}")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out}"] + command,
                   input=feed, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return out


def symbol_addresses(binary):
    addresses = {}
    listed = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True, check=True).stdout
    for line in listed.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwWiI":
            addresses.setdefault(fields[2], []).append(int(fields[0], 16))
    return addresses


def input_sections(link_map):
    """(start, size, section, file) of every code input section the link placed."""
    sections, pending = [], None
    text = open(link_map).read()
    body = text[text.index("Linker script and memory map"):]
    for line in body.splitlines():
        if pending is not None:
            fields = line.split()
            if len(fields) >= 3 and fields[0].startswith("0x"):
                sections.append((int(fields[0], 16), int(fields[1], 16), pending, " ".join(fields[2:])))
            pending = None
            continue
        fields = line.split()
        if not fields or not line.startswith(" .text"):
            continue
        if len(fields) == 1:
            pending = fields[0]
        elif len(fields) >= 4 and fields[1].startswith("0x"):
            sections.append((int(fields[1], 16), int(fields[2], 16), fields[0], " ".join(fields[3:])))
    return sorted(s for s in sections if s[1] > 0)


def pattern(section, path):
    """An input section statement selecting exactly this section of this file."""
    archive = re.match(r"^(.*)\((.*)\)$", path)
    where = f"*{os.path.basename(archive.group(1))}:{archive.group(2)}" if archive else f"*{os.path.basename(path)}"
    return f"{where}({section})"


def main():
    binary, link_map, out = (os.path.realpath(p) for p in sys.argv[1:4])
    work = tempfile.mkdtemp(prefix="zarn-hot-")
    server = bench.Server()
    project = bench.project(server)
    try:
        runs = [profile([binary, "--version"], work),
                profile([binary, "-p", "@alice hi"], work),
                profile([binary, "-p", "@alice summarise this"], work, bench.text_of(1))]
    finally:
        os.chdir("/")
        subprocess.run(["rm", "-rf", project], check=True)
    addresses = symbol_addresses(binary)
    sections = input_sections(link_map)
    starts = [s[0] for s in sections]
    chosen, seen = [], set()
    for run in runs:
        # Sorted within a run: the order callgrind lists functions in follows the layout, and the
        # file would otherwise change at each regeneration.
        found = set()
        for name in executed_functions(run, binary):
            for address in addresses.get(name, []):
                i = bisect.bisect_right(starts, address) - 1
                if i >= 0 and address < sections[i][0] + sections[i][1]:
                    found.add(pattern(sections[i][2], sections[i][3]))
        chosen += sorted(found - seen)
        seen |= found
    subprocess.run(["rm", "-rf", work], check=True)
    with open(out, "w") as script:
        script.write("/* Generated by scripts/hot-text: the code sections `zarn --version` and a one-shot run,\n"
                     "   included at the head of .text (cmake/HotText.cmake). Together they take fewer pages to\n"
                     "   fault in at each start; a section no longer there matches nothing. */\n")
        for line in chosen:
            script.write(f"{line}\n")
    print(f"hot-text: {len(chosen)} sections into {out}")


if __name__ == "__main__":
    main()
