"""`quorvex analyze` on C# projects: the project file or central
package-versions file found in the tree, the NuGet packages that name test
frameworks and reporters, and the versions that `dotnet` reports."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

from harness import install_tool
from test_analyze import CI, REMOTE, serve_demo_job, table_rows, write_project

TESTS_PROJECT = """<?xml version="1.0" encoding="utf-8"?>
<Project Sdk="Microsoft.NET.Sdk">
  <ItemGroup>
    <PackageReference Include="NUnit3TestAdapter" Version="4.5.0" />
    <PackageReference Include="ExtentReports" Version="5.0.0" />
    <PackageReference Include="SpecFlow.NUnit" Version="3.9.74" PrivateAssets="all" />
  </ItemGroup>
</Project>
"""
SOURCES = {
    "src/Shop/Shop.csproj": '<Project Sdk="Microsoft.NET.Sdk"></Project>\n',
    "src/Shop/Cart.cs": "namespace Shop { public class Cart { } }\n",
    "src/Shop/Order.cs": "namespace Shop { public class Order { } }\n",
    "tests/Shop.Tests/CartTests.cs": "namespace Shop.Tests { public class CartTests { } }\n",
}


def dotnet(root: Path, sdk: str | None = "8.0.100", nuget: str = "NuGet Command Line\\n6.8.0.122") -> str:
    """A fake `dotnet` first on PATH (None: no dotnet at all)."""
    bin_dir = root / "fakebin"
    bin_dir.mkdir(exist_ok=True)
    if sdk is not None:
        install_tool(bin_dir / "dotnet", "#!/bin/sh\n"
                     f'if [ "$1" = "--version" ]; then echo "{sdk}"; exit 0; fi\n'
                     f'if [ "$1 $2" = "nuget --version" ]; then printf "{nuget}\\n"; exit 0; fi\n'
                     "exit 3\n")
    return f"{bin_dir}:/usr/bin:/bin"


def test_project_file_in_a_subfolder(quorvex, fake, tmp_path):
    write_project(quorvex.workdir, {**SOURCES, "tests/Shop.Tests/Shop.Tests.csproj": TESTS_PROJECT})
    serve_demo_job(fake)
    result = quorvex("analyze", "--remote", "--local-resolver", env={**CI, **REMOTE, "PATH": dotnet(tmp_path)})
    assert result.returncode == 0, result

    # The console shows what the analysis found, in a package manager's rows.
    assert table_rows(result.stdout) == {
        "ITEM": "VALUE",
        "Primary Language": "C#",
        "Runtime Version": "8.0.100",
        "Package Manager": "nuget",
        "Package Manager Version": "6.8.0.122",
        "Test Frameworks": "nunit -> NUnit3TestAdapter",
        "Private Registry": "N/A",
        "Private Endpoints": "N/A",
        "Inaccessible URLs": "N/A",
        "External Reporters": "extent -> ExtentReports",
    }
    assert "Test Files Tree" in result.stdout and "CartTests.cs" in result.stdout

    record = json.loads((quorvex.workdir / ".quorvex" / "analyze_result.json").read_text())
    assert record["language"] == "C#"
    assert record["runtimeVersion"] == "8.0.100"
    assert record["packageManager"] == "nuget"
    assert record["packageManagerVersion"] == "6.8.0.122"
    # The development-only SpecFlow.NUnit reference is left out.
    assert record["testFrameworks"] == ["nunit -> NUnit3TestAdapter"]
    assert record["externalReporters"] == ["extent -> ExtentReports"]
    assert record["privateRegistry"] is None
    assert record["testFiles"] == ["tests/Shop.Tests/CartTests.cs"]


@pytest.mark.posix_only(reason="the project file is a symbolic link")
def test_a_project_file_reached_through_a_link_inside_the_tree(quorvex, fake, tmp_path):
    write_project(quorvex.workdir, {**{name: text for name, text in SOURCES.items() if name.endswith(".cs")},
                                    "shared/tests-project.xml": TESTS_PROJECT})
    (quorvex.workdir / "tests" / "Shop.Tests" / "Shop.Tests.csproj").symlink_to("../../shared/tests-project.xml")
    # A link that leads out of the tree counts for nothing.
    outside = tmp_path / "Outside.csproj"
    outside.write_text('<Project><ItemGroup><PackageReference Include="xunit" Version="2.6.0" /></ItemGroup>'
                       '</Project>\n')
    (quorvex.workdir / "zz.csproj").symlink_to(outside)
    serve_demo_job(fake)
    result = quorvex("analyze", "--remote", "--local-resolver", env={**CI, **REMOTE, "PATH": dotnet(tmp_path)})
    assert result.returncode == 0, result
    record = json.loads((quorvex.workdir / ".quorvex" / "analyze_result.json").read_text())
    assert record["packageManager"] == "nuget", record
    assert record["testFrameworks"] == ["nunit -> NUnit3TestAdapter"], record
    assert record["externalReporters"] == ["extent -> ExtentReports"], record


@pytest.mark.parametrize("sdk, runtime, manager_version", [
    ("8.0.100", "8.0.100", "6.8.0.122"),
    # No dotnet: both versions are unknown and the analysis goes on.
    (None, "Unknown", "Unknown"),
])
def test_central_package_versions_alone(quorvex, fake, tmp_path, sdk, runtime, manager_version):
    write_project(quorvex.workdir, {
        **{name: text for name, text in SOURCES.items() if name.endswith(".cs")},
        "Directory.Packages.props": '<Project><ItemGroup>\n'
                                    '  <PackageVersion Include="SpecFlow.NUnit" Version="3.9.74" />\n'
                                    '  <PackageVersion Include="ExtentReports.Core" Version="$(Extent)" />\n'
                                    '</ItemGroup></Project>\n'})
    serve_demo_job(fake)
    result = quorvex("analyze", "--remote", "--local-resolver", "--hide-file-tree",
                     env={**CI, **REMOTE, "PATH": dotnet(tmp_path, sdk=sdk)})
    assert result.returncode == 0, result
    record = json.loads((quorvex.workdir / ".quorvex" / "analyze_result.json").read_text())
    assert record["runtimeVersion"] == runtime
    assert record["packageManagerVersion"] == manager_version
    assert record["testFrameworks"] == ["specflow.nunit -> SpecFlow.NUnit"]
    assert record["externalReporters"] is None


def test_no_project_file_is_no_build_tool(quorvex, fake, tmp_path):
    write_project(quorvex.workdir, {name: text for name, text in SOURCES.items() if name.endswith(".cs")})
    result = quorvex("analyze", "--local-resolver", env={**CI, "PATH": dotnet(tmp_path)})
    assert result.returncode == 0, result
    assert "Quorvex Analyzer" not in result.stdout
    log = (quorvex.workdir / "quorvex-analyze.log").read_text()
    assert "No package manager or build tool detected" in log
