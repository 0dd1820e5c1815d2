"""Reads the documents that the Windows program wrote (under Wine) with the Linux reader and
compares them with the same documents written on Linux.

compare_documents.py <Linux sample_documents program> <folder the Windows program wrote>
"""
import json
import os
import subprocess
import sys
import tempfile

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_docx.py")


def read(path):
    return json.loads(subprocess.run([sys.executable, READER, path], check=True, capture_output=True).stdout)


def main():
    linux_writer, windows_folder = sys.argv[1], sys.argv[2]
    windows_files = sorted(name for name in os.listdir(windows_folder) if name.endswith(".docx"))
    with tempfile.TemporaryDirectory() as linux_folder:
        subprocess.run([linux_writer, linux_folder], check=True)
        linux_files = sorted(os.listdir(linux_folder))
        if windows_files != linux_files:
            print(f"documents differ: Windows wrote {windows_files}, Linux {linux_files}")
            return 1
        failed = 0
        for name in linux_files:
            windows, linux = read(os.path.join(windows_folder, name)), read(os.path.join(linux_folder, name))
            if windows.get("problems"):
                print(f"{name}: the reader found problems: {windows['problems']}")
                failed += 1
            if windows != linux:
                print(f"{name}: the Windows document reads differently from the Linux one")
                failed += 1
        print(f"{len(linux_files) - failed} passed, {failed} failed")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
