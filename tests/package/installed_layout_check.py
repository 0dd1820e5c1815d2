"""The Windows installer lays its files out where the build's install rules put them.

Run: installed_layout_check.py <serinota.nsi> <prepare_runtime.py> <programs> <hosts> <venv>, the
three folders as CMake names them (SERINOTA_PROGRAM_FOLDER, _HOST_FOLDER, _VENV_FOLDER). The NSIS
script must install the programs and the Python runtime into those folders, and the runtime's
path file must lead from the runtime to the hosts.
"""
import ast
import ntpath
import re
import sys


def path_file_lines(prepare_runtime):
    with open(prepare_runtime, encoding="utf-8") as source:
        for node in ast.parse(source.read()).body:
            if isinstance(node, ast.Assign) and any(getattr(t, "id", "") == "PATH_FILE" for t in node.targets):
                return ast.literal_eval(node.value).splitlines()
    return []


def main(nsi, prepare_runtime, programs, hosts, venv):
    windows = {name: folder.replace("/", "\\") for name, folder in
               (("programs", programs), ("hosts", hosts), ("venv", venv))}
    with open(nsi, encoding="utf-8", errors="replace") as script:
        text = script.read()
    wrong = []
    for name in ("programs", "venv"):
        if not re.search(r'SetOutPath "\$INSTDIR\\' + re.escape(windows[name]) + '"', text):
            wrong.append(f"{nsi}: no SetOutPath \"$INSTDIR\\{windows[name]}\" for the {name}")
    if f'$INSTDIR\\{windows["venv"]}\\python.exe' not in text:
        wrong.append(f"{nsi}: the runtime's python.exe is not run from $INSTDIR\\{windows['venv']}")
    to_hosts = ntpath.relpath("C:\\x\\" + windows["hosts"], "C:\\x\\" + windows["venv"])
    if to_hosts not in path_file_lines(prepare_runtime):
        wrong.append(f"{prepare_runtime}: PATH_FILE does not lead to the hosts ({to_hosts})")
    for line in wrong:
        print(line)
    if not wrong:
        print(f"installer agrees: programs in {programs}, hosts in {hosts}, runtime in {venv}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
