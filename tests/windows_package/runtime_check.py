"""The Python runtime's checks refuse what they must: a changed program, another signer, no
signature, an archive that is not the pinned one, a name that leaves the runtime's folder.

    runtime_check.py PACKAGING_FOLDER PREPARED_RUNTIME
"""
import hashlib
import io
import json
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

packaging, runtime = Path(sys.argv[1]), Path(sys.argv[2])
sys.path.insert(0, str(packaging))
import prepare_runtime  # noqa: E402

PINS = json.loads((packaging / "runtime.json").read_text())
PSF = "Python Software Foundation"


class Signatures(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_the_prepared_runtime_passes(self):
        self.assertGreaterEqual(prepare_runtime.check_signatures(runtime, PINS), 1)

    def test_refused_programs(self):
        changed = self.folder / "python.exe"
        data = bytearray((runtime / "python.exe").read_bytes())
        data[len(data) // 3] ^= 0xFF
        changed.write_bytes(bytes(data))
        unsigned = self.folder / "unsigned.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(runtime / "python.exe"), "-out", str(unsigned)],
                       check=True, capture_output=True)
        cases = [
            ("a changed byte", changed, PSF, "does not match"),
            ("Microsoft's runtime where the PSF must have signed", runtime / "vcruntime140.dll", PSF, "not by"),
            ("no signature at all", unsigned, PSF, ""),
        ]
        for what, path, signer, message in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(prepare_runtime.PackagingError, message):
                    prepare_runtime.check_signature(path, signer, PINS["signers"][signer], whole_chain=True)


class Archive(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())

    def tearDown(self):
        shutil.rmtree(self.folder)

    def archive(self, names):
        inner = io.BytesIO()
        with zipfile.ZipFile(inner, "w") as z:
            for name in names:
                z.writestr(name, b"x")
        path = self.folder / "source.tar.gz"
        with tarfile.open(path, "w:gz") as tar:
            info = tarfile.TarInfo("pkg/data.zip")
            info.size = len(inner.getvalue())
            tar.addfile(info, io.BytesIO(inner.getvalue()))
        return path

    def test_only_the_pinned_archive_is_taken(self):
        path = self.archive(["cp311/python.exe"])
        url = path.as_uri()
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        with self.assertRaisesRegex(prepare_runtime.PackagingError, "pinned"):
            prepare_runtime.fetch(url, "0" * 64, self.folder / "downloads")
        self.assertEqual(list((self.folder / "downloads").iterdir()), [])
        self.assertTrue(prepare_runtime.fetch(url, digest, self.folder / "downloads").is_file())

    def test_names_stay_in_the_runtime_folder(self):
        pins = {"archive_member": "pkg/data.zip", "zip_folder": "cp311/", "path_file": "python311._pth"}
        path = self.archive(["cp311/python.exe", "cp311/../../escaped.txt"])
        with self.assertRaisesRegex(prepare_runtime.PackagingError, "unsafe"):
            prepare_runtime.unpack(path, pins, self.folder / "out")
        self.assertFalse((self.folder / "escaped.txt").exists())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
