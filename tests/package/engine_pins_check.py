"""The Windows installer's engine wheels are the versions the Linux environment is tested with.

Run: engine_pins_check.py <python-constraints.txt> <engine-wheels.txt>. Every package the
constraints pin must be in the wheel list at the same version (names compared as pip does).
"""
import re
import sys


def pins(path):
    found = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.split("#", 1)[0].strip()
            match = re.match(r"([A-Za-z0-9._-]+)\s*==\s*([^\s;\\]+)", line)
            if match:
                found[re.sub(r"[-_.]+", "-", match.group(1)).lower()] = match.group(2)
    return found


def main(constraints_path, wheels_path):
    constraints, wheels = pins(constraints_path), pins(wheels_path)
    if not constraints:
        print(f"no pins read from {constraints_path}")
        return 1
    wrong = [f"{name}: {version} for Linux, {wheels.get(name, 'nothing')} for Windows"
             for name, version in sorted(constraints.items()) if wheels.get(name) != version]
    for line in wrong:
        print(line)
    if not wrong:
        print(f"{len(constraints)} pins agree: " + ", ".join(f"{n}=={v}" for n, v in sorted(constraints.items())))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
