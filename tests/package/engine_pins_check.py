"""The Windows installer's engine wheels are the versions the Linux environment is tested with.

Run: engine_pins_check.py <python-constraints.txt> <engine-wheels.txt> <python-requirements.txt>
<extractor_update.py>. Every package the constraints pin must be in the wheel list at the same
version (names compared as pip does); the extractor's requirement is the same in the Linux
environments and in the per-user update, and the wheels carry the chief package of each of its extras.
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


# The package that each of yt-dlp's extras is there for.
EXTRA_PACKAGES = {"default": "yt-dlp-ejs", "deno": "deno", "curl-cffi": "curl-cffi"}


def extractor_requirement(path, pattern):
    with open(path, encoding="utf-8") as text:
        match = re.search(pattern, text.read(), re.MULTILINE)
    return match.group(1) if match else None


def extractor_agrees(wheels, requirements_path, update_path):
    wanted = extractor_requirement(requirements_path, r"^(yt-dlp\[[^\]]*\])\s*$")
    updated = extractor_requirement(update_path, r'^REQUIREMENT = "([^"]+)"')
    wrong = []
    if not wanted or wanted != updated:
        wrong.append(f"the extractor: {wanted} in {requirements_path}, {updated} in {update_path}")
    for extra in re.findall(r"[a-z-]+", (wanted or "[]").split("[", 1)[1]):
        package = EXTRA_PACKAGES.get(extra)
        if package is None or package not in wheels:
            wrong.append(f"yt-dlp's extra {extra}: {package or 'unknown'} is not among the Windows wheels")
    return wrong


def main(constraints_path, wheels_path, requirements_path, update_path):
    constraints, wheels = pins(constraints_path), pins(wheels_path)
    if not constraints:
        print(f"no pins read from {constraints_path}")
        return 1
    wrong = [f"{name}: {version} for Linux, {wheels.get(name, 'nothing')} for Windows"
             for name, version in sorted(constraints.items()) if wheels.get(name) != version]
    wrong += extractor_agrees(wheels, requirements_path, update_path)
    for line in wrong:
        print(line)
    if not wrong:
        print(f"{len(constraints)} pins agree: " + ", ".join(f"{n}=={v}" for n, v in sorted(constraints.items())))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
