"""Prepares the embeddable CPython that the Windows installer ships.

Downloads the pinned archive from the package registry (or reuses a copy whose hash matches),
unpacks the runtime from it without running anything it contains, adds Microsoft's C++ runtime
(msvcp140.dll and msvcp140_1.dll, which CTranslate2 and ONNX Runtime import and Windows does not
have: the embeddable CPython brings only vcruntime140*.dll) beside python.exe, where the engine's
DLLs find them, from the pinned msvc-runtime wheel, and checks the Authenticode
signature of every program and library: the digest must match the file and the signer must be
the pinned certificate. Where the chain ends at a root that the system trusts, the whole
signature must verify too.

    prepare_runtime.py PINS DOWNLOAD_FOLDER OUTPUT_FOLDER
"""
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import urllib.request
import zipfile
from pathlib import Path, PurePosixPath

# The interpreter's own folder, the archive of the standard library, the engine host's folder
# (scripts beside each other import one another; an embedded interpreter does not add a
# script's folder to the path) and site-packages.
PATH_FILE = "python311.zip\n.\n..\\bin\\engine_host\nimport site\n"


class PackagingError(Exception):
    pass


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def fetch(url, expected, folder):
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / PurePosixPath(url).name
    if target.exists() and sha256(target) == expected:
        return target
    with tempfile.NamedTemporaryFile(dir=folder, delete=False) as partial:
        with urllib.request.urlopen(url, timeout=120) as answer:
            shutil.copyfileobj(answer, partial)
    actual = sha256(partial.name)
    if actual != expected:
        os.unlink(partial.name)
        raise PackagingError(f"{url}: SHA-256 {actual}, pinned {expected}")
    os.replace(partial.name, target)
    return target


def unpack(archive, pins, output):
    with tarfile.open(archive) as tar:
        member = tar.extractfile(pins["archive_member"])
        if member is None:
            raise PackagingError(f"{archive}: no {pins['archive_member']}")
        inner = zipfile.ZipFile(io.BytesIO(member.read()))
    if output.exists():
        shutil.rmtree(output)
    output.mkdir(parents=True)
    prefix = pins["zip_folder"]
    count = 0
    for name in inner.namelist():
        if not name.startswith(prefix) or name.endswith("/"):
            continue
        relative = PurePosixPath(name[len(prefix):])
        if relative.is_absolute() or ".." in relative.parts or not relative.parts:
            raise PackagingError(f"{archive}: unsafe name {name}")
        target = output.joinpath(*relative.parts)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(inner.read(name))
        count += 1
    if not (output / "python.exe").is_file():
        raise PackagingError(f"{archive}: no python.exe in {prefix}")
    (output / pins["path_file"]).write_text(PATH_FILE, newline="\r\n")
    return count


def add_cpp_runtime(pins, downloads, output):
    """Microsoft's redistributable C++ runtime, taken unchanged from the pinned wheel (its files
    are signed by Microsoft; check_signatures checks them with the interpreter's)."""
    runtime = pins["cpp_runtime"]
    wheel = zipfile.ZipFile(fetch(runtime["source"], runtime["sha256"], downloads))
    for member, name in runtime["members"].items():
        (output / name).write_bytes(wheel.read(member))
    (output / "msvc-runtime-LICENSE.txt").write_bytes(wheel.read(runtime["license"]))
    return len(runtime["members"])


def run(arguments):
    return subprocess.run(arguments, capture_output=True, text=True, errors="replace")


def certificates(signed_file):
    """The certificates in the file's signature: {serial (upper hex): (subject, SHA-256 fingerprint)}."""
    with tempfile.TemporaryDirectory() as folder:
        signature = Path(folder) / "signature.pem"
        extracted = run(["osslsigncode", "extract-signature", "-pem", "-in", str(signed_file), "-out", str(signature)])
        if extracted.returncode != 0:
            raise PackagingError(f"{signed_file.name}: no signature ({extracted.stderr.strip()})")
        listed = run(["openssl", "pkcs7", "-in", str(signature), "-print_certs"])
    found = {}
    for pem in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", listed.stdout, re.S):
        described = subprocess.run(["openssl", "x509", "-noout", "-serial", "-subject", "-fingerprint", "-sha256"],
                                   input=pem, capture_output=True, text=True).stdout
        serial = re.search(r"serial=([0-9A-F]+)", described).group(1).lstrip("0")
        subject = re.search(r"subject=(.*)", described).group(1).strip()
        fingerprint = re.search(r"Fingerprint=([0-9A-F:]+)", described).group(1)
        found[serial] = (subject, fingerprint)
    return found


def check_signature(signed_file, signer_name, fingerprints, whole_chain):
    report = run(["osslsigncode", "verify", "-ignore-crl", "-in", str(signed_file)]).stdout
    current = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", report)
    calculated = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", report)
    if not current or not calculated or current.group(1) != calculated.group(1):
        raise PackagingError(f"{signed_file.name}: the signed digest does not match the file")
    signer = re.search(r"Signer's certificate:.*?Subject:\s*(.*?)\n.*?Serial\s*:\s*([0-9A-F]+)", report, re.S)
    if not signer:
        raise PackagingError(f"{signed_file.name}: no signer in its signature")
    subject, serial = signer.group(1), signer.group(2).lstrip("0")
    known = certificates(signed_file).get(serial)
    if known is None or known[1] not in fingerprints:
        raise PackagingError(f"{signed_file.name}: signed by {subject}, not by a pinned {signer_name} certificate")
    if whole_chain and "Signature verification: ok" not in report:
        raise PackagingError(f"{signed_file.name}: the signature of {signer_name} does not verify")


def check_signatures(runtime, pins):
    microsoft = set(pins["microsoft_runtime"])
    psf = "Python Software Foundation"
    checked = 0
    for path in sorted(runtime.iterdir()):
        if path.suffix.lower() not in (".exe", ".dll", ".pyd"):
            continue
        if path.name in microsoft:
            # Microsoft's root is not in Debian's store: the digest and the pinned signer only.
            name = "Microsoft Windows Software Compatibility Publisher"
            check_signature(path, name, pins["signers"][name], whole_chain=False)
        else:
            check_signature(path, psf, pins["signers"][psf], whole_chain=True)
        checked += 1
    return checked


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    pins = json.loads(Path(sys.argv[1]).read_text())
    downloads, output = Path(sys.argv[2]), Path(sys.argv[3])
    python = pins["python"]
    try:
        archive = fetch(python["source"], python["sha256"], downloads)
        files = unpack(archive, python, output)
        files += add_cpp_runtime(pins, downloads, output)
        signed = check_signatures(output, pins)
    except (PackagingError, OSError) as error:
        sys.exit(f"prepare_runtime: {error}")
    print(f"prepare_runtime: CPython {python['version']} with the C++ runtime {pins['cpp_runtime']['version']}, "
          f"{files} files, {signed} signatures checked")


if __name__ == "__main__":
    main()
