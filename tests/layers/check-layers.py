#!/usr/bin/env python3
"""Checks that every folder includes only from the layers below it.

The layers, lowest first, as Castra/README.md gives them. A file may include
from its own folder and from any folder of a lower layer; the client
programs (Clients/) from platform/, kovel/, the CSV packet client and the
settings tables of the configuration file (each module's *Settings.h and
core's SettingsSection.h, which include nothing of the server but what the
client programs may use of platform/ and kovel/). An
include of a folder this table does not know (a third-party header) is not
looked at. Prints each include that breaks the order and fails when there
is one.

Usage: check-layers.py SOURCE_ROOT
"""
import os
import re
import sys

LAYERS = [
    ["platform"],
    ["kovel"],
    # Beneath the server's core: the CSV packet wire and client (which the
    # command library uses too) and the gateway's HTTP server, which need
    # nothing of the server above kovel.
    ["Castra/csvclient", "Castra/http"],
    ["Castra/core"],
    ["Castra/data"],
    ["Castra/counter", "Castra/convert", "Castra/masters", "Castra/session"],
    ["Castra/oracle", "Castra/user"],
    ["Castra/script"],
    ["Castra/devices"],
    ["Castra/serial", "Castra/tavro", "Castra/radio", "Castra/mqtt", "Castra/alarm", "Castra/mail"],
    ["Castra/csvif", "Castra/transfer", "Castra/webproxy"],
]
RANK = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
CLIENTS_MAY_USE = {"platform", "kovel", "Castra/csvclient"}
# What a settings table may include besides other settings tables: the
# client programs link them, so they stay below the server.
SETTINGS_MAY_USE = {"platform", "kovel"}
# The configuration file's tables: the set-up wizard edits that file with
# the server's own defaults.
SETTINGS_TABLE = re.compile(r"^Castra/[^/]+/(\w*Settings|SettingsSection)\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = (".h", ".cpp", ".c", ".in")


def area(path):
    """The layer folder a path (file or include) belongs to, or None."""
    parts = path.split("/")
    if parts[0] in ("platform", "kovel"):
        return parts[0]
    if parts[0] == "Castra":
        # The program's own files (Castra.cpp, ServerModules.*) stand above
        # every module.
        return "Castra/" + parts[1] if len(parts) > 2 else "Castra"
    if parts[0] == "Clients":
        return "Clients"
    return None


def allowed(source, target, include):
    if source == "Castra":
        return True
    if source == "Clients":
        return target in CLIENTS_MAY_USE or SETTINGS_TABLE.match(include) is not None
    if source not in RANK:
        return False  # a new folder: give it its place in LAYERS
    return target in RANK and RANK[target] < RANK[source]


def main(root):
    broken = []
    for top in ("platform", "kovel", "Castra", "Clients"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                source = area(path)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = area(m.group(1))
                    if target is None or target == source:
                        continue
                    # The tables the clients use stay free of the rest.
                    if SETTINGS_TABLE.match(path) and not SETTINGS_TABLE.match(m.group(1)) \
                            and target not in SETTINGS_MAY_USE:
                        broken.append(f"{path}: includes {m.group(1)} (a settings table includes only settings tables, platform and kovel)")
                        continue
                    if not allowed(source, target, m.group(1)):
                        broken.append(f"{path}: includes {m.group(1)}")
    for line in broken:
        print(line)
    if broken:
        print(f"{len(broken)} includes break the layers of Castra/README.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
