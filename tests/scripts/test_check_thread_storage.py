"""The thread-storage check fails on a library that holds a thread_local with
a destructor, named by its object, whether the variable sits at namespace or
block scope, for the Linux and the Windows compiler alike, and passes one
whose thread_local variables are trivially destructible."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-thread-storage"

TRIVIAL = "#include <array>\nthread_local std::array<char, 8> text;\nthread_local int n;\nchar* f() { ++n; return text.data(); }\n"
AT_NAMESPACE = "#include <string>\nthread_local std::string text;\nstd::string& f() { return text; }\n"
IN_A_BLOCK = "#include <string>\nint g() { thread_local std::string buffer; return int(buffer.size()); }\n"

COMPILERS = [("g++", "nm", "ar"),
             ("x86_64-w64-mingw32-g++-posix", "x86_64-w64-mingw32-nm", "x86_64-w64-mingw32-ar")]


def library(tmp_path: Path, compiler: str, ar: str, sources: dict[str, str]) -> Path:
    objects = []
    for name, text in sources.items():
        source = tmp_path / f"{name}.cpp"
        source.write_text(text)
        obj = tmp_path / f"{name}.o"
        subprocess.run([compiler, "-std=c++20", "-c", str(source), "-o", str(obj)], check=True)
        objects.append(str(obj))
    lib = tmp_path / "libplanted.a"
    subprocess.run([ar, "rcs", str(lib), *objects], check=True)
    return lib


@pytest.mark.parametrize("compiler, nm, ar", COMPILERS)
@pytest.mark.parametrize("sources, flagged", [
    ({"plain": TRIVIAL}, []),
    ({"plain": TRIVIAL, "named": AT_NAMESPACE}, ["named.o"]),
    ({"block": IN_A_BLOCK, "plain": TRIVIAL}, ["block.o"]),
])
def test_a_thread_local_with_a_destructor_fails_the_check(tmp_path, compiler, nm, ar, sources, flagged):
    if not shutil.which(compiler):
        pytest.skip(f"{compiler} is not installed")
    lib = library(tmp_path, compiler, ar, sources)
    result = subprocess.run([str(SCRIPT), nm, str(lib)], capture_output=True, text=True)
    assert result.returncode == (1 if flagged else 0), result.stderr
    for name in flagged:
        assert f"libplanted.a:{name}" in result.stderr
    assert "plain.o" not in result.stderr
