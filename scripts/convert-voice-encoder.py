"""Converts the voice encoder that the resemblyzer wheel ships into plain arrays, once, at set-up.

The wheel's weights are a legacy (non-zip) torch pickle. It is read here without torch by an
unpickler that knows only the few names the checkpoint holds; anything else stops the conversion.
Only the model's weights are kept, written as a JSON header line (names, shapes, byte offsets)
followed by little-endian float32 data: a format that runs no code when read.

Usage: convert-voice-encoder.py WHEEL OUTPUT_FOLDER
The wheel must have the pinned hash; the result must have the pinned hash too.
"""
import collections
import hashlib
import io
import json
import os
import pickle
import struct
import sys
import tempfile
import zipfile

# The hash the speaker host accepts: the converted model must have it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "core", "engine_host"))
from speakers import MODEL_SHA256  # noqa: E402

WHEEL_SHA256 = "8f12eb2f1a9982d32e8db7856de754709b59c93a77bcf0ff536584b619a9dd1f"
WEIGHTS_IN_WHEEL = "resemblyzer/pretrained.pt"
LICENSE_IN_WHEEL = "Resemblyzer-0.1.4.dist-info/LICENSE"
MODEL_NAME = "voice_encoder.bin"

NOTICE = """The voice encoder in voice_encoder.bin comes from Resemblyzer 0.1.4
(https://github.com/resemble-ai/Resemblyzer), Copyright Resemble AI, licensed under the Apache
License 2.0 (LICENSE beside this file). It was converted from the package's pretrained.pt into
plain float32 arrays; the weights are unchanged and the optimizer state was left out.
"""

LEGACY_MAGIC = 0x1950A86A20F9469CFC6C


class Storage:
    """A float32 storage whose bytes follow the pickles."""

    def __init__(self, key, count):
        self.key, self.count, self.data = key, count, None


class Tensor:
    def __init__(self, storage, offset, size, stride):
        self.storage, self.offset, self.size, self.stride = storage, offset, tuple(size), tuple(stride)


def rebuild_tensor_v2(storage, offset, size, stride, requires_grad=False, hooks=None, *rest):
    return Tensor(storage, offset, size, stride)


class FloatStorage:
    pass


ALLOWED = {
    ("torch._utils", "_rebuild_tensor_v2"): rebuild_tensor_v2,
    ("torch", "FloatStorage"): FloatStorage,
    ("collections", "OrderedDict"): collections.OrderedDict,
}


class CheckpointUnpickler(pickle.Unpickler):
    def __init__(self, stream, storages):
        super().__init__(stream)
        self.storages = storages

    def find_class(self, module, name):
        try:
            return ALLOWED[(module, name)]
        except KeyError:
            raise pickle.UnpicklingError(f"unexpected object in the checkpoint: {module}.{name}") from None

    def persistent_load(self, saved_id):
        kind, storage_type, key, _location, count, view = saved_id
        if kind != "storage" or storage_type is not FloatStorage or view is not None:
            raise pickle.UnpicklingError(f"unexpected storage in the checkpoint: {saved_id!r}")
        return self.storages.setdefault(key, Storage(key, count))


class PlainUnpickler(pickle.Unpickler):
    """For the header pickles, which hold plain values only."""

    def find_class(self, module, name):
        raise pickle.UnpicklingError(f"unexpected object in the checkpoint header: {module}.{name}")


def read_checkpoint(data):
    stream = io.BytesIO(data)
    if PlainUnpickler(stream).load() != LEGACY_MAGIC:
        raise ValueError("not a legacy torch checkpoint")
    PlainUnpickler(stream).load()  # protocol version
    PlainUnpickler(stream).load()  # system information
    storages = {}
    result = CheckpointUnpickler(stream, storages).load()
    keys = PlainUnpickler(stream).load()
    for key in keys:
        storage = storages[key]
        (count,) = struct.unpack("<q", stream.read(8))
        if count != storage.count:
            raise ValueError(f"storage {key}: {count} elements, {storage.count} expected")
        storage.data = stream.read(4 * count)
        if len(storage.data) != 4 * count:
            raise ValueError(f"storage {key} is cut short")
    return result


def contiguous_bytes(tensor):
    """The tensor's values in row-major order (the checkpoint's tensors are contiguous)."""
    expected, step = [], 1
    for size in reversed(tensor.size):
        expected.insert(0, step)
        step *= size
    if tuple(expected) != tensor.stride and step > 1:
        raise ValueError("a tensor that is not contiguous")
    return tensor.storage.data[4 * tensor.offset:4 * (tensor.offset + step)]


def convert(weights):
    state = read_checkpoint(weights)["model_state"]
    header, blobs, offset = [], [], 0
    for name, tensor in state.items():
        blob = contiguous_bytes(tensor)
        header.append({"name": name, "shape": list(tensor.size), "offset": offset})
        blobs.append(blob)
        offset += len(blob)
    # The byte order of float32 in the checkpoint is the machine's that saved it: little-endian.
    return (json.dumps({"format": "serinota-arrays-1", "dtype": "<f4", "arrays": header}) + "\n").encode() + \
        b"".join(blobs)


def main(wheel, folder):
    with open(wheel, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest != WHEEL_SHA256:
        sys.exit(f"convert-voice-encoder: {wheel} has sha256 {digest}, not {WHEEL_SHA256}")
    with zipfile.ZipFile(wheel) as z:
        model = convert(z.read(WEIGHTS_IN_WHEEL))
        license_text = z.read(LICENSE_IN_WHEEL)
    digest = hashlib.sha256(model).hexdigest()
    if digest != MODEL_SHA256:
        sys.exit(f"convert-voice-encoder: the converted model has sha256 {digest}, not {MODEL_SHA256}")
    os.makedirs(folder, exist_ok=True)
    for name, content in ((MODEL_NAME, model), ("LICENSE", license_text), ("NOTICE", NOTICE.encode())):
        with tempfile.NamedTemporaryFile(dir=folder, delete=False) as f:
            f.write(content)
        os.chmod(f.name, 0o644)
        os.replace(f.name, os.path.join(folder, name))
    print(digest)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
