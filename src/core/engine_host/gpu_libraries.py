"""NVIDIA's libraries that the engine loads by name at its first matrix product on a GPU, and
where this process finds them.

CTranslate2 carries the CUDA runtime inside but opens cuBLAS (and on Windows cuDNN) itself, by
name, only when it first computes on the GPU. The user's GPU support folder
(SERINOTA_GPU_LIBRARIES, filled by gpu_update.py) is made findable before that: on Windows as a
DLL folder (the embeddable Python ignores PATH for the DLLs it loads) and on PATH (which a plain
LoadLibrary searches); on Linux by loading the libraries by their full path into the global
namespace, so that the engine's later dlopen by name finds them loaded. Without that folder the
system's own libraries (a user's CUDA installation) are what the engine finds, as before.
"""
import ctypes
import os
import sys

WINDOWS = sys.platform == "win32"

# The names the engine opens, in the order their dependencies need them; cuDNN's front library
# (cudnn64_9.dll) comes with the engine and opens these sub-libraries of the same version.
if WINDOWS:
    LIBRARIES = ["cublasLt64_12.dll", "cublas64_12.dll", "cudnn_graph64_9.dll", "cudnn_engines_precompiled64_9.dll",
                 "cudnn_engines_runtime_compiled64_9.dll", "cudnn_heuristic64_9.dll", "cudnn_ops64_9.dll",
                 "cudnn_cnn64_9.dll", "cudnn_adv64_9.dll"]
else:
    LIBRARIES = ["libcublasLt.so.12", "libcublas.so.12"]

_folder_added = False
_loaded = {}


def folder():
    """The user's GPU support folder that the program handed this host, or None."""
    named = os.environ.get("SERINOTA_GPU_LIBRARIES")
    return named if named and os.path.isdir(named) else None


def add_folder():
    """Makes the folder's DLLs findable by name (Windows); cheap, done once before any import of
    the engine."""
    global _folder_added
    where = folder()
    if _folder_added or not where or not WINDOWS:
        return
    os.add_dll_directory(where)
    os.environ["PATH"] = where + os.pathsep + os.environ.get("PATH", "")
    _folder_added = True


def _load(name):
    where = folder()
    mode = 0 if WINDOWS else ctypes.RTLD_GLOBAL
    if where and os.path.isfile(os.path.join(where, name)):
        return ctypes.CDLL(os.path.join(where, name), mode=mode)
    return ctypes.CDLL(name, mode=mode)


def missing():
    """The libraries that cannot be loaded, each with the loader's reason: [(name, reason)].
    Loading them costs a few tenths of a second; they stay loaded, as the engine will need them."""
    add_folder()
    absent = []
    for name in LIBRARIES:
        if name in _loaded:
            continue
        try:
            _loaded[name] = _load(name)
            # By the name the engine uses: the same library must answer.
            ctypes.CDLL(name, mode=0 if WINDOWS else ctypes.RTLD_GLOBAL)
        except OSError as error:
            absent.append((name, str(error) or type(error).__name__))
    return absent


def loaded_paths():
    """{name: the file it was loaded from} for the libraries this process holds."""
    paths = {}
    if WINDOWS:
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.GetModuleHandleW.restype = ctypes.c_void_p
        kernel32.GetModuleFileNameW.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint]
        for name in LIBRARIES:
            handle = kernel32.GetModuleHandleW(name)
            if handle:
                buffer = ctypes.create_unicode_buffer(32768)
                if kernel32.GetModuleFileNameW(handle, buffer, len(buffer)):
                    paths[name] = buffer.value
        return paths
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.split(None, 5)[-1].strip() if len(line.split(None, 5)) == 6 else ""
                name = os.path.basename(path)
                if name in LIBRARIES:
                    paths.setdefault(name, path)
    except OSError:
        pass
    return paths


def missing_message(absent):
    """One line for a load that cannot use the GPU."""
    names = ", ".join(name for name, _ in absent)
    return f"pustaka CUDA tidak dapat dimuat: {names} ({absent[0][1]})"
