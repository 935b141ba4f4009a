#!/usr/bin/env python3
"""Fails unless the plug-in module's dynamic symbol table defines the VST3 entry points and
nothing else, and holds no GNU unique symbol. Anything more could bind another plug-in in the same
host to this module's code or data (or this one to theirs), and a unique symbol keeps the C
library from ever unloading the module.

usage: exported_symbols.py MODULE.so"""

import subprocess
import sys

ENTRY_POINTS = {"GetPluginFactory", "ModuleEntry", "ModuleExit"}


def dynamic_symbols(module):
    """(name, binding, section) for each entry of the module's dynamic symbol table."""
    table = subprocess.run(["readelf", "--dyn-syms", "--wide", module],
                           check=True, capture_output=True, text=True).stdout
    for line in table.splitlines():
        # "   12: 0000000000012340    42 FUNC    GLOBAL DEFAULT   14 ModuleEntry"
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[0][:-1].isdigit():
            yield fields[7].split("@")[0], fields[4], fields[6]


def main():
    defined, unique = set(), set()
    for name, binding, section in dynamic_symbols(sys.argv[1]):
        if binding == "UNIQUE":
            unique.add(name)
        if binding != "LOCAL" and section != "UND":
            defined.add(name)

    faults = []
    if defined - ENTRY_POINTS:
        extra = sorted(defined - ENTRY_POINTS)
        faults.append(f"{len(extra)} symbols exported besides the entry points, e.g. {extra[:10]}")
    if ENTRY_POINTS - defined:
        faults.append(f"entry points missing: {sorted(ENTRY_POINTS - defined)}")
    if unique:
        faults.append(f"{len(unique)} GNU unique symbols, e.g. {sorted(unique)[:10]}")
    for fault in faults:
        print(fault)
    if not faults:
        print("exports:", ", ".join(sorted(defined)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
