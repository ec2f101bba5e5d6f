#!/usr/bin/env python3
"""Fails when an #include under src/ crosses a layer the wrong way.

The layers and the reasons for them are drawn in docs/architecture.md; this table is the
enforced form. A file belongs to the folder it sits in (src/lua/runtime/LuaEnv.cpp belongs to
"lua/runtime"); every <folder>/bind/ belongs to "bind". A file may include its own folder and
the folders its folder lists below. boot/Game.h and boot/Constant.h (the registry) are the only
boot headers other folders may include.

usage: check-layers.py [SRC_DIR]     (default: src/ beside this script's folder)
"""
import os
import re
import sys

ENGINE = ["engine"]
FRAMEWORK = ENGINE + ["framework"]
HOST_BASE = FRAMEWORK + ["util", "registry"]
LUA = HOST_BASE + ["lua/runtime", "lua/pb", "lua"]
HOST = LUA + ["timer", "net", "sdk", "fx", "skill", "boot"]

ALLOWED = {
    "engine": [],
    "framework": ENGINE,
    "util": FRAMEWORK,
    "registry": FRAMEWORK,
    "lua/pb": [],
    "lua/runtime": FRAMEWORK + ["lua/pb"],
    "lua": LUA,
    "timer": HOST_BASE,
    "net": HOST_BASE,
    "sdk": HOST_BASE,
    "fx": LUA,
    "skill": LUA,
    "boot": HOST,
    "bind": HOST + ["bind"],
    "app/dev": HOST_BASE + ["net"],
    "app": HOST + ["bind", "app/dev"],
}

REGISTRY = {"boot/Game.h", "boot/Constant.h"}

# Includes that reach up on purpose, each with its reason.
EXCEPTIONS = {
    # The Lua component registers every binding when it creates its environment; the header
    # declares that one function and no type.
    ("lua/LuaComponent.cpp", "lua/bind/HostBindings.h"),
}

# Only the Lua runtime and the pb module speak the raw C API; the rest go through lua/runtime.
LUA_C_HEADERS = re.compile(r"^(lua\.h|lua\.hpp|lauxlib\.h|lualib\.h|luaconf\.h|lua5\.4/.*)$")
LUA_C_ALLOWED = {"lua/runtime", "lua/pb"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(rel):
    """The layer of a path relative to src/, or None for a file outside every layer."""
    if rel in REGISTRY:
        return "registry"
    parts = rel.split("/")[:-1]
    if not parts:
        return None
    if "bind" in parts:
        return "bind"
    for depth in (2, 1):
        key = "/".join(parts[:depth])
        if key in ALLOWED:
            return key
    return None


def check(src):
    problems = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            layer = layer_of(rel)
            if layer is None:
                problems.append(f"{rel}: in no layer (add its folder to scripts/check-layers.py)")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    if kind == "<":
                        if LUA_C_HEADERS.match(target) and layer not in LUA_C_ALLOWED:
                            problems.append(f"{rel}:{lineno}: includes <{target}>; only "
                                            f"lua/runtime and lua/pb use the Lua C API")
                        continue
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # generated, or relative to the including file
                    to = layer_of(target)
                    if to is None or to == layer or (rel, target) in EXCEPTIONS:
                        continue
                    if to not in ALLOWED[layer]:
                        why = (" (of boot, only boot/Game.h and boot/Constant.h are shared)"
                               if to == "boot" else "")
                        problems.append(f"{rel}:{lineno}: {layer} includes {target} ({to}){why}; "
                                        f"{layer} may include: {', '.join(ALLOWED[layer]) or 'nothing above it'}")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    problems = check(src)
    for p in problems:
        print(f"check-layers: {p}")
    if problems:
        print(f"check-layers: {len(problems)} include(s) cross a layer the wrong way "
              f"(see docs/architecture.md)")
        return 1
    print("check-layers: every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
