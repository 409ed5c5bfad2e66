"""Where the package finds the library, and the device-program lookup it sets up at import."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import quillray7

PACKAGE_PARENT = Path(quillray7.__file__).resolve().parents[1]


def run_python(code: str, cwd: Path, path: Path = PACKAGE_PARENT, **environment) -> subprocess.CompletedProcess:
    """`code` in a new interpreter importing the package from `path`, with QUILLRAY_LIBRARY only
    when given in `environment`."""
    env = {key: value for key, value in os.environ.items() if key != "QUILLRAY_LIBRARY"}
    env.update(PYTHONPATH=str(path), **environment)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=120)


def copy_of_the_package(root: Path) -> Path:
    """The package's sources copied under `root` (python/quillray7), without the library."""
    package = root / "python" / "quillray7"
    shutil.copytree(Path(quillray7.__file__).parent, package, ignore=shutil.ignore_patterns("__pycache__"))
    return package


def test_quillray_library_names_the_library(tmp_path):
    missing = tmp_path / "nowhere" / "libquillray7.so"
    result = run_python("import quillray7", tmp_path, QUILLRAY_LIBRARY=str(missing))
    assert result.returncode != 0
    assert "libquillray7.so not found" in result.stderr and str(missing) in result.stderr


def test_programs_are_found_beside_the_library_from_any_directory(tmp_path):
    code = "import quillray7; quillray7.load_program('diffuse.cu'); print(quillray7.library_path)"
    result = run_python(code, tmp_path, QUILLRAY_LIBRARY=str(quillray7.library_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(quillray7.library_path)


def test_a_library_in_the_package_directory_comes_first(tmp_path):
    package = copy_of_the_package(tmp_path / "installed")
    (package / "libquillray7.so").symlink_to(quillray7.library_path)
    build_tree = tmp_path / "checkout" / "build" / "release" / "lib"
    build_tree.mkdir(parents=True)
    (build_tree / "libquillray7.so").write_bytes(b"not a library")
    code = "import quillray7; print(quillray7.library_path)"
    result = run_python(code, tmp_path / "checkout", package.parent)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(quillray7.library_path)


def test_a_checkout_finds_its_build_tree_upwards(tmp_path):
    copy_of_the_package(tmp_path)
    build_tree = tmp_path / "build" / "release" / "lib"
    build_tree.mkdir(parents=True)
    (build_tree / "libquillray7.so").symlink_to(quillray7.library_path)
    code = "import quillray7; quillray7.load_program('diffuse.cu'); print(quillray7.library_path)"
    result = run_python(code, Path("/"), tmp_path / "python")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(quillray7.library_path)


def test_the_lookup_settings_turn_the_working_directory_off_and_refuse_names_that_leave(tmp_path):
    (tmp_path / "cuda").mkdir()
    for name in ("here", "later"):
        (tmp_path / "cuda" / f"{name}.ir").write_bytes(b"")
    (tmp_path / "outside.ir").write_bytes(b"")
    code = """if True:
        import quillray7
        from quillray7 import system
        def found(name):
            try:
                quillray7.load_program(name)
                return True
            except quillray7.QuillrayError as error:
                return str(error)
        assert system.working_directory_programs()
        assert found("here.cu") is True
        system.set_working_directory_programs(False)
        assert not system.working_directory_programs()
        assert "Need .ir, .ptx or .cu source file (later.cu)" in found("later.cu")
        assert "a \\"..\\" component leaves the lookup folders" in found("../outside.cu")
        system.set_architecture_folder("sm_86")
        system.set_architecture_folder("../sm_86")
        print(system.architecture_folder())
        system.set_working_directory_programs(True)
        assert found("later.cu") is True
    """
    result = run_python(code, tmp_path, QUILLRAY_LIBRARY=str(quillray7.library_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "sm_86"
    assert "architecture folder name refused (../sm_86)" in result.stderr
