"""Puts the pinned wheels where the installer takes them from: every wheel of the engine's list
in STAGE/wheels with that list as requirements.txt, and pip's wheel as STAGE/pip.whl.

    stage_wheels.py DOWNLOADS STAGE ENGINE_LIST PIP_LIST
"""
import re
import shutil
import sys
from pathlib import Path


def pinned_wheels(listed, downloads):
    """The downloaded wheel of each "name==version --hash=..." line, exactly one each."""
    wheels = []
    for line in listed.read_text().splitlines():
        match = re.match(r"([A-Za-z0-9_.-]+)==(\S+) ", line)
        if not match:
            continue
        prefix = f"{re.sub(r'[-_.]+', '_', match.group(1)).lower()}-{match.group(2)}-"
        found = [p for p in downloads.glob("*.whl") if p.name.lower().startswith(prefix)]
        if len(found) != 1:
            sys.exit(f"stage_wheels: {len(found)} wheels for {match.group(1)} {match.group(2)} in {downloads}")
        wheels += found
    return wheels


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    downloads, stage, engine_list, pip_list = map(Path, sys.argv[1:])
    target = stage / "wheels"
    target.mkdir(parents=True, exist_ok=True)
    for wheel in pinned_wheels(engine_list, downloads):
        shutil.copy2(wheel, target / wheel.name)
    shutil.copy2(engine_list, target / "requirements.txt")
    (pip_wheel,) = pinned_wheels(pip_list, downloads)
    shutil.copy2(pip_wheel, stage / "pip.whl")


if __name__ == "__main__":
    main()
