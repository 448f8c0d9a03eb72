"""The build backend of the pellix Python package (PEP 517), kept in the repository so that
`pip install .` works offline: it needs nothing from a package index. CMake builds the extension
for the Python that runs pip, with libpellix and libQuarto beside it, and the folder it assembles
becomes the wheel."""

import base64
import hashlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "python-wheel"


def _version():
    header = (ROOT / "include" / "pellix" / "pellix.h").read_text()
    return re.search(r'#define PELLIX_VERSION_STRING "([^"]+)"', header).group(1)


def _tag():
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{python}-{platform}"


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        "Name: pellix\n"
        f"Version: {_version()}\n"
        "Summary: PellixLossless greyscale images: decode and encode with numpy, a Pillow plugin\n"
        "Requires-Python: >=3.9\n"
        "Requires-Dist: numpy\n"
        "Provides-Extra: pillow\n"
        'Requires-Dist: Pillow; extra == "pillow"\n'
    )


def _wheel_file():
    return f"Wheel-Version: 1.0\nGenerator: pellix_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n"


def _build_package():
    """Configures and builds the extension target; answers the assembled package folder."""
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(BUILD), *generator, "-DCMAKE_BUILD_TYPE=Release",
         "-DPELLIX_BUILD_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"],
        check=True, stdout=sys.stderr)
    jobs = os.environ.get("PELLIX_JOBS", "4")
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "pellix_python", "-j", jobs],
                   check=True, stdout=sys.stderr)
    return BUILD / "python" / "pellix"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    package = _build_package()
    info = f"pellix-{_version()}.dist-info"
    name = f"pellix-{_version()}-{_tag()}.whl"
    files = [(f"pellix/{path.name}", path.read_bytes()) for path in sorted(package.iterdir()) if path.is_file()]
    files += [(f"{info}/METADATA", _metadata().encode()), (f"{info}/WHEEL", _wheel_file().encode())]
    record = io.StringIO()
    with zipfile.ZipFile(pathlib.Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            info_entry = zipfile.ZipInfo(path)
            info_entry.external_attr = 0o755 << 16 if path.endswith(".so") else 0o644 << 16
            info_entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info_entry, data)
            record.write(_record_line(path, data))
        record.write(f"{info}/RECORD,,\n")
        wheel.writestr(f"{info}/RECORD", record.getvalue())
    return name
