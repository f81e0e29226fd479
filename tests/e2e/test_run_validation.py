"""The job file's validation seen from a run: a faulty job file ends the run
with exit status 1 and its exact reason before any job exists (no job
request, no upload), and a passing one reaches the service completed by the
rules: retries, capped time-outs, the discovery range, region queues and the
result storage. Lookups of the service's operating-system list are counted."""

from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

from fakeservice import Response

JOB = "0b6f3d7a-2c41-4e8e-9a55-71c2d4e8f019"
USER, KEY = "val-user", "val-key-5521"
CI = {"CI": "true"}
CREDENTIALS = ("-u", USER, "-k", KEY)
OS_LIST = "*/v1.0/os-versions-and-platform-config"
QUEUES = "*/v1.0/queues/infra"
CATALOGUE = {
    "azure": {"eastus": {"linux": "q-eus-linux.fifo", "win": "q-eus-win", "storage": "st-eus"},
              "westeurope": {"linux": "q-weu-linux"}},
    "aws": {"us-east-1": {"linux": "q-aws-linux"}},
}
PREFIX = "ERR::YML::VAL     Invalid yaml content: "
UPLOAD_REASON = "    Regexp not allowed in upload mentioned in .quorvex.yaml"


def script_service(fake, preferences: dict | None = None) -> None:
    """An account, a current client, job creation under JOB, an empty vault,
    the region catalogue and an operating-system list naming ubuntu-22."""
    fake.add_account(USER, KEY, org_id=42, role="admin")
    if preferences:
        fake.set_preferences(42, preferences)
    fake.on("GET", "*/v1.0/featureflags", Response(body={"status": "success", "data": []}))
    fake.on("GET", "*/v1.0/asset-version/cli", Response(body={"min": "0.1.0", "max": "0.0.1"}))
    fake.set_reception(answer={"jobId": JOB})
    fake.set_vault(secrets=[])
    fake.set_regions(queues=CATALOGUE, os={"web": ["ubuntu-22"]})
    fake.add_job({"id": JOB, "status": "initiated", "Tasks": []}, then=[])


def run_job(quorvex, text: str, *args: str, files: dict | None = None):
    quorvex.use_project("run-static")
    for name, content in (files or {}).items():
        (quorvex.workdir / name).write_bytes(content)
    # The application and test suite that device jobs name.
    (quorvex.workdir / "app.ipa").write_text("app")
    (quorvex.workdir / "tests.zip").write_text("tests")
    (quorvex.workdir / "quorvex.yaml").write_text(text)
    return quorvex(*CREDENTIALS, "--no-track", *args, env=CI)


def no_job_created(fake) -> bool:
    return fake.requests("POST", "*/api/init") == [] and fake.requests("PUT") == [] and fake.created_jobs() == {}


V01 = 'version: "0.1"\n'
V02 = 'version: "0.2"\n'
LINUX = "runson: linux\n"
SPLIT01 = V01 + LINUX + "autosplit: true\n"
SPLIT02 = V02 + "autosplit: true\n"


def device(name: str, args: str, runson: str = "ios") -> str:
    return SPLIT02 + f"runson: {runson}\nframework:\n  name: {name}\n  args:\n" + args


XCUI = "    appPath: app.ipa\n    testSuitePath: tests.zip\n    devices: [iPhone 14-16]\n"
ESPRESSO = "    appId: lt://a\n    testSuiteAppId: lt://t\n    devices: [Pixel 7]\n"

FAULTS = [
    # general rules
    ("version", 'version: "0.4"\n' + LINUX, "Invalid version found in .quorvex.yaml"),
    ("payload link", LINUX + "sourcePayload:\n  platform: git\n",
     "Link is required in case of git mode in quorvex yaml config file"),
    ("executor", LINUX + "executor: CMD\n", "Invalid executor passed in yaml file"),
    ("upload name", LINUX + "upload: [\"logs/*.txt\"]\n", "Invalid upload filename passed in yaml file" + UPLOAD_REASON),
    ("runson 0.1", V01, "Unable to infer runson, runson is required for version 0.1"),
    ("runson 0.2", V02, "Unable to infer runson, runson is required for version 0.2"),
    ("matrix os", V01 + "runson: ${matrix.os}\nmatrix:\n  os: []\n",
     "Unable to infer matrix.os, matrix.os value(s) is(are) required for runson: ${matrix.os}"),
    ("test type", LINUX + "testType: webdriverio\n", "webdriverio is an invalid value provided for testType."),
    ("fail-fast", LINUX + "failFast:\n  maxNumberOfTests: 0\n", "maxNumberofTests should be greater than 0"),
    ("runner executor", LINUX + "testRunnerExecutor: sh\n", "only supported value for testRunnerExecutor is bat"),
    ("payload and differential upload",
     LINUX + "sourcePayload:\n  platform: git\n  link: https://git.example.com/r.git\ndifferentialUpload:\n  enabled: true\n",
     "source payload and differential upload cannot both be enabled"),
    ("artefact name", LINUX + "uploadArtefacts:\n  - name: r-$browser\n    path: [a]\n",
     "invalid variable artefacts name provided"),
    ("artefact name and combined tasks",
     LINUX + "combineTasksInMatrixMode: true\nmatrix:\n  browser: [chrome]\nuploadArtefacts:\n  - name: r-$browser\n    path: [a]\n",
     "cannot have variable artefacts name with autosplit and combineTasksInMatrixMode"),
    # operating systems
    ("os in runson", V01 + "runson: solaris\n", "Invalid os passed in runson"),
    ("os in matrix", V01 + "runson: ${matrix.os}\nmatrix:\n  os: [linux, beos]\n", "Invalid os passed in matrix"),
    ("os of version 0.0", 'version: "0.0"\nrunson: win11\n', "Invalid os passed in runson"),
    # region configuration
    ("region empty", LINUX + "regionConfig:\n  - region: \"\"\n    os: linux\n",
     "error validating region config: region is empty"),
    ("region os empty", LINUX + "regionConfig:\n  vm:\n    - region: eastus\n",
     "error validating region config: OS is empty"),
    ("region duplicate os", LINUX + "regionConfig:\n  - {region: eastus, os: linux}\n  - {region: westeurope, os: linux}\n",
     "error validating region config: duplicate OS linux found in region config"),
    ("region platform", LINUX + "regionConfig:\n  - {region: eastus, os: linux, platform: GCP}\n",
     "platform GCP is not supported for region config"),
    ("region region", LINUX + "regionConfig:\n  - {region: EastUS, os: linux}\n",
     "region EastUS is not supported for platform azure"),
    ("region os", LINUX + "regionConfig:\n  - {region: westeurope, os: Win}\n",
     "os Win is not supported for region westeurope"),
    ("storage region empty", LINUX + "regionConfig:\n  storage: {enabled: true}\n", "storage region is empty"),
    ("storage without storage", LINUX + "regionConfig:\n  storage: {enabled: true, region: WestEurope}\n",
     "storage is not supported for region westeurope"),
    ("storage region unknown", LINUX + "regionConfig:\n  storage: {enabled: true, region: north}\n",
     "region north is not supported for platform azure"),
    # test discovery of version 0.1
    ("discovery mode", SPLIT01 + "testDiscovery:\n  mode: Dynamic\n  type: raw\n  command: ls\n",
     "Invalid value for mode provided under testDiscovery directive"),
    ("discovery type required", SPLIT01 + "testDiscovery:\n  mode: static\n",
     "type key is required under testDiscovery directive in auto split mode for Version: 0.1"),
    ("discovery command required", SPLIT01 + "testDiscovery:\n  type: raw\n",
     "Command key is required under testDiscovery directive in auto split mode for Version: 0.1"),
    ("discovery command empty", SPLIT01 + "testDiscovery:\n  type: raw\n  command: \"\"\n",
     "Test discovery command cannot be empty in auto split mode for Version: 0.1"),
    ("discovery type", SPLIT01 + "testDiscovery:\n  type: junit\n",
     "Invalid value for type provided under testDiscovery directive"),
    ("discovery subset", SPLIT01 + "testDiscovery:\n  type: raw\n  mode: dynamic\n  command: ls\n  autosubset: false\n",
     "Either of autosubset=true or range must be provided"),
    ("discovery range order", SPLIT01 + "testDiscovery:\n  type: raw\n  mode: dynamic\n  command: ls\n"
     "  range: {offset: 5, limit: 2}\n", "Offset cannot be greater than limit in range"),
    ("discovery range offset", SPLIT01 + "testDiscovery:\n  type: raw\n  mode: dynamic\n  command: ls\n"
     "  range: {offset: -1}\n", "Value of offset should be greater than or equal to 0"),
    ("discovery range limit", SPLIT01 + "testDiscovery:\n  type: raw\n  mode: dynamic\n  command: ls\n"
     "  range: {limit: -5}\n", "Value of limit should be greater than or equal to -1"),
    # framework directive of version 0.2
    ("framework name", SPLIT02 + LINUX + "framework:\n  discoveryMode: local\n",
     "framework name is required under framework directive Version: 0.2"),
    ("framework discovery mode", SPLIT02 + LINUX + "framework:\n  name: testng\n  discoveryMode: Remote\n",
     "Invalid discovery mode provided in framework directive"),
    ("app path", device("ios/xcui", "    appPath: none.ipa\n"), "Invalid App Path provided"),
    ("app required", device("ios/xcui", "    testSuitePath: tests.zip\n"),
     "AppPath or AppId is required in case of real devices"),
    ("suite path", device("ios/xcui", "    appId: lt://a\n    testSuitePath: none.zip\n"),
     "Invalid TestSuite Path provided"),
    ("suite required", device("android/espresso", "    appId: lt://a\n", "android"),
     "TestSuiteAppPath or TestSuiteAppId is required in case of real devices"),
    ("test plan", device("ios/xcui", XCUI + "    xcTestPlanPath: none.xctestplan\n"),
     "Invalid XcTestPlan Path provided"),
    ("shard strategy", device("ios/xcui", XCUI + "    shards:\n      mappings:\n        - {strategy: all, values: [A/b]}\n"),
     "Invalid Strategy provided for sharding"),
    ("shard values", device("ios/xcui", XCUI + "    shards:\n      mappings:\n        - {name: s}\n"),
     "Values in shard mappings cannot be empty"),
    ("shard value", device("ios/xcui", XCUI + "    shards:\n      mappings:\n        - {values: [LoginTests]}\n"),
     'Invalid Value found in shard mapping. Values must be in the form of "ClassName/TestName"'),
    ("xcui devices", device("ios/xcui", "    appPath: app.ipa\n    testSuitePath: tests.zip\n"),
     "Devices cannot be empty in case of XCUI framework"),
    ("espresso devices", device("android/espresso", "    appId: lt://a\n    testSuiteAppId: lt://t\n", "android"),
     "Devices cannot be empty in case of Espresso framework"),
    ("appium os", device("appium", "    region: us\n", "win"), "Invalid OS provided. Valid values - ios, android, linux"),
    ("reservation", device("appium", "    reservation: true\n    mobileDC: true\n", "android"),
     "Reservation is only supported for dynamic allocation"),
    ("device region", device("appium", "    region: EU\n", "android"), "Invalid Region provided. Valid values - us, eu, ap"),
    ("raw platform", device("raw", "    appId: lt://a\n", "android"), "PlatformName is required in case of raw framework"),
    ("raw os", device("raw", "    platformName: android\n", "win"),
     "Invalid OS provided. Valid values - ios, android or linux"),
    # global pre and post steps
    ("pre mode", LINUX + "globalPre:\n  mode: Local\n  commands: [a]\n",
     "Invalid mode for global-pre/post, allowed: remote, local"),
    ("post mode on a device framework", LINUX + "framework:\n  name: ios/xcui\nglobalPost:\n  mode: remote\n"
     "  commands: [a]\n", "global-pre/post in remote mode is not supported for ios/xcui framework"),
    # runtimes
    ("runtime language", LINUX + "runtime:\n  language: Java\n  version: \"11\"\n",
     "Invalid runtime language Java specified"),
    ("runtime duplicate", LINUX + "runtime:\n  - {language: node, version: \"18\"}\n  - {language: javascript, version: \"20\"}\n",
     "Duplicate runtime language nodejs specified"),
    ("runtime add-on name", LINUX + "runtime:\n  - language: java\n    version: \"11\"\n    addons:\n      - version: \"3\"\n",
     "Addon name is not specified for runtime: {java 11 [{ 3}] map[]}"),
    ("runtime add-on version", LINUX + "runtime:\n  - language: java\n    version: \"11\"\n    addons:\n"
     "      - name: maven\n    opts:\n      z: 1\n      a: [x, y]\n",
     "Addon maven version is not specified for runtime: {java 11 [{maven }] map[a:[x y] z:1]}"),
    ("runtime nothing", LINUX + "runtime:\n  - opts: {a: 1}\n",
     "runtime language / add-ons is not specified or invalid for runtime: "),
    ("runtime version without language", LINUX + "runtime:\n  - version: \"11\"\n    addons: [{name: m, version: \"1\"}]\n",
     "runtime version is specified but not runtime language.\n\t\t Please provide a valid value for language eg: "
     "\"node\", \"python\", \"java\""),
    ("runtime language without version", LINUX + "runtime:\n  - language: python\n",
     "runtime version is not specified or invalid. Please provide a valid value eg: \"8.11\", \"9.0\", \"10.0\""),
    # the Appium and tunnel switches
    ("appium matrix value", LINUX + "appium: $useAppium\nmatrix:\n  useAppium: [\"true\", \"yes\"]\n",
     "Invalid value 'yes' for matrix variable 'useAppium'"),
    ("appium matrix key", LINUX + "appium: $useAppium\nmatrix:\n  browser: [chrome]\n",
     "Matrix variable 'useAppium' not found"),
    ("appium matrix empty", LINUX + "appium: $useAppium\nmatrix:\n  useAppium: []\n  browser: [chrome]\n",
     "Matrix variable 'useAppium' is empty"),
    ("appium with combined tasks", LINUX + "combineTasksInMatrixMode: true\nappium: $useAppium\nmatrix:\n"
     "  useAppium: [\"true\"]\n", "$* not supported for non-TestSuites keys when 'CombineTasksInMatrixMode'==true"),
    ("tunnel", LINUX + "tunnel: $TUNNEL\n",
     "Invalid value for tunnel: '$TUNNEL' , requires bool value or define env variable"),
    # load tests
    ("load on another system", V01 + "runson: win\nperformance:\n  type: selenium\n  rate: 1\n  count: 1\n",
     "Performance tests can only be run on linux"),
    ("load type", LINUX + "performance:\n  type: locust\n", "Invalid performance type"),
    ("selenium rate", LINUX + "performance:\n  type: selenium\n  rate: 0\n  count: 5\n",
     "rate and count are required for performance tests"),
    ("selenium count", LINUX + "performance:\n  type: selenium\n  rate: 1\n  count: 301\n",
     "count cannot be greater than 300"),
    ("jmeter entries", LINUX + "performance:\n  type: jmeter\n", "jmeter configuraration not provided"),
    ("jmeter project", LINUX + "performance:\n  type: jmeter\n  jmeter:\n    - {users: 5, url: https://a.example.com}\n",
     "project configuration not provided"),
    ("jmeter duration and iterations", LINUX + "project: {name: shop}\nperformance:\n  type: jmeter\n  jmeter:\n"
     "    - {users: 5, url: https://a.example.com, duration: 60, iterations: 3}\n",
     "Only one of duration or iterations should be supplied. Provided duration: 60 and iterations: 3"),
    ("jmeter plan and url", LINUX + "project: {id: p-1}\nperformance:\n  type: jmeter\n  jmeter:\n"
     "    - {users: 5, url: https://a.example.com, jmx: plan.jmx}\n",
     "Jmeter configuration parameter URL shouldn't be supplied along with jmx file"),
    ("jmeter neither", LINUX + "project: {id: p-1}\nperformance:\n  type: jmeter\n  jmeter:\n    - {users: 5}\n",
     "Jmeter configuration parameters should at least be supplied a jmx file or URL"),
    ("jmeter users", LINUX + "project: {id: p-1}\nperformance:\n  type: jmeter\n  jmeter:\n"
     "    - {url: https://a.example.com, rampup: 5}\n",
     "Users not provided for running jmeter job"),
    # dynamic allocation
    ("dynamic allocation discovery", LINUX + "dynamicAllocation: true\ntestDiscovery:\n  mode: dynamic\n",
     "Dynamic allocation is only supported for static discovery"),
    ("dynamic allocation remote matrix", LINUX + "dynamicAllocation: true\nmatrix:\n  browser: [a]\n"
     "testDiscovery:\n  mode: remote\n", "Matrix mode is not supported for remote discovery with dynamic allocation"),
    ("dynamic allocation suites", LINUX + "dynamicAllocation: true\nmatrix:\n  browser: [a]\ntestSuites: [a, b]\n",
     "Dynamic allocation is not supported for multiple test suites"),
    ("dynamic allocation combined tasks", LINUX + "dynamicAllocation: true\nmatrix:\n  browser: [a]\n",
     "Dynamic allocation is only supported with 'CombineTasksInMatrixMode: true' in case of matrix mode"),
    # hybrid mode of version 0.1 (A) and 0.2 (B)
    ("hybrid static discovery", SPLIT01 + "matrix:\n  os: [linux]\ntestDiscovery:\n  type: raw\n  command: ls\n",
     "Hybrid mode cannot have static discovery, Please explicitly set testDiscovery mode as dynamic or remote!!"),
    ("hybrid dynamic allocation", 'version: "0.3"\nautosplit: true\ndynamicAllocation: true\nmatrix:\n  os: [linux]\n'
     "testDiscovery:\n  mode: remote\n", "Dynamic Allocation is not supported for hybrid mode"),
    ("hybrid matrix.os", SPLIT01 + "matrix:\n  browser: [a]\ntestDiscovery:\n  mode: dynamic\n",
     "Matrix.os is required in case of hybrid mode!!"),
    ("hybrid parallelism", SPLIT01 + "matrix:\n  os: [linux]\ntestDiscovery:\n  mode: dynamic\n",
     "Cannot infer individual parallelism,either provide global parallelism or at least one of win_parallelism, "
     "linux_parallelism,  mac_parallelism!!"),
    ("hybrid mac parallelism", SPLIT01 + "matrix:\n  os: [mac]\nlinuxParallelism: 2\ntestDiscovery:\n  mode: dynamic\n",
     "Cannot infer mac parallelism, either provide global parallelism or macParallelism!!"),
    ("hybrid win runner", SPLIT01 + "matrix:\n  os: [win]\nparallelism: 2\ntestDiscovery:\n  mode: dynamic\n",
     "Cannot infer win testRunnerCommand, either provide global testRunnerCommand or winTestRunnerCommand!!"),
    ("hybrid linux discovery command", SPLIT01 + "matrix:\n  os: [linux]\nparallelism: 2\ntestRunnerCommand: run\n"
     "testDiscovery:\n  mode: dynamic\n  type: raw\n",
     "Cannot infer linux testDiscovery command, either provide global testDiscovery command or linuxCommand!!"),
    ("v0.2 hybrid matrix.os", SPLIT02 + LINUX + "framework:\n  name: testng\nmatrix:\n  browser: [a]\nparallelism: 1\n",
     "Matrix.os is required in case of hybrid mode for v0.2!!"),
    ("v0.2 hybrid parallelism", SPLIT02 + LINUX + "framework:\n  name: testng\nmatrix:\n  os: [linux]\n",
     "Cannot infer individual parallelism from yaml,either provide global parallelism or at least one of "
     "win_parallelism, linux_parallelism,  mac_parallelism!!"),
    ("v0.2 hybrid win parallelism", SPLIT02 + LINUX + "matrix:\n  os: [win]\nmacParallelism: 2\n",
     "Cannot infer win parallelism, either provide global parallelism or winParallelism!!"),
    # auto-split requirements
    ("auto-split runner", SPLIT01 + "concurrency: 2\ntestDiscovery:\n  type: raw\n  mode: static\n  command: ls\n",
     "Test Runner command is required in auto split mode"),
    ("auto-split discoverer", 'version: "0.0"\nrunson: win\nautosplit: true\nconcurrency: 1\n',
     "Test discoverer command is required in auto split mode"),
    ("auto-split concurrency", V02 + LINUX + "framework:\n  name: testng\n", "Concurrency is required in autosplit mode"),
    # the order of the rules
    ("pre/post mode before the systems", 'runson: solaris\nglobalPre:\n  mode: Local\n  commands: [a]\n',
     "Invalid mode for global-pre/post, allowed: remote, local"),
    ("runtimes before the switches", LINUX + "tunnel: $T\nruntime:\n  language: cobol\n  version: \"1\"\n",
     "Invalid runtime language cobol specified"),
    ("appium before tunnel", LINUX + "tunnel: $T\nappium: $flag\n", "Matrix variable 'flag' not found"),
    ("dynamic allocation before hybrid", SPLIT01 + "dynamicAllocation: true\nmatrix:\n  os: [linux]\n"
     "testDiscovery:\n  mode: dynamic\n", "Dynamic allocation is only supported for static discovery"),
    ("hybrid before load tests", SPLIT01 + "matrix:\n  browser: [a]\ntestDiscovery:\n  mode: remote\n"
     "performance:\n  type: locust\n", "Matrix.os is required in case of hybrid mode!!"),
    # the order of the rules
    ("unknown os before version", 'version: "0.4"\nrunson: solaris\n', "Invalid os passed in runson"),
    ("executor before upload names", LINUX + "executor: bash\nupload: [\"*.log\"]\n",
     "Invalid executor passed in yaml file"),
    ("test type before fail-fast", LINUX + "testType: mocha\nfailFast:\n  maxNumberOfTests: 0\n",
     "mocha is an invalid value provided for testType."),
]


@pytest.mark.parametrize("name, text, rule", FAULTS, ids=[f[0] for f in FAULTS])
def test_a_faulty_job_file_is_refused_with_its_reason_before_any_job_exists(fake, quorvex, name, text, rule):
    script_service(fake)
    result = run_job(quorvex, text)
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {PREFIX}{rule}\n", result
    assert no_job_created(fake), [r.path for r in fake.requests()]


def test_an_upload_refusal_says_its_reason_once_with_the_error(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, LINUX + "upload: [report.txt, \"*.txt\"]\n")
    assert result.returncode == 1, result
    assert result.stderr == f"Error: {PREFIX}Invalid upload filename passed in yaml file{UPLOAD_REASON}\n", result
    assert "Regexp not allowed" not in result.stdout, result
    records = [json.loads(line) for line in (quorvex.workdir / "quorvex-cli.log").read_text().splitlines()]
    errors = [r["msg"] for r in records if r["level"] == "error"]
    # The log keeps the error once, with its reason, and no line of its own for the reason.
    assert len(errors) == 1 and errors[0].endswith(f"Invalid upload filename passed in yaml file{UPLOAD_REASON}"), errors
    assert no_job_created(fake)


def processed_job_file(fake) -> str:
    body = fake.stored(f"/minio/{JOB}/{JOB}.yaml")
    assert body is not None, "no processed job file was uploaded"
    return body.decode()


def test_a_passing_file_reaches_the_service_completed(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + LINUX + "retryOnFailure: true\ntestSuiteTimeout: 200\nglobalTimeout: 90\n"
                     "testSuiteStep: 151\nautosplit: true\nconcurrency: 1\ntestRunnerCommand: sh $test\n"
                     "testDiscovery:\n  type: raw\n  mode: dynamic\n  command: ls tests/*.sh\n  range: {offset: 1}\n"
                     "regionConfig:\n  vm:\n    - {region: eastus, os: linux}\n    - {region: us-east-1, os: Linux,"
                     " platform: AWS}\n  storage: {enabled: true, region: EastUS}\n")
    assert result.returncode == 0, result
    text = processed_job_file(fake)
    assert re.search(r"^maxRetries: 2$", text, re.M), text
    assert re.search(r"^testSuiteTimeout: 150$", text, re.M), text
    assert re.search(r"^globalTimeout: 90$", text, re.M), text
    assert re.search(r"^testSuiteStep: 150$", text, re.M), text
    assert re.search(r"^ +autosubset: false$", text, re.M), text
    assert re.search(r"^ +offset: 1$", text, re.M) and re.search(r"^ +limit: -1$", text, re.M), text
    assert "queueName: q-eus-linux\n" in text and "queueName: q-aws-linux\n" in text, text
    assert ".fifo" not in text, text
    assert re.search(r"^ +name: st-eus$", text, re.M), text
    for cap in ("testSuiteTimeout", "testSuiteStep"):
        assert (f"Please ensure the value of {cap} is set within 150 min. Overriding the specified value to 150 min."
                in result.stdout), result
    storage = next(iter(fake.created_jobs().values()))["request"]["storageConfig"]
    assert storage == {"region": "EastUS", "enabled": True, "name": "st-eus", "platform": "azure"}, storage
    catalogue = fake.requests("GET", QUEUES)
    assert len(catalogue) == 1 and catalogue[0].header("Content-Type") == "application/json"
    assert catalogue[0].header("Authorization", "").startswith("Basic ")


def test_time_outs_are_capped_at_the_organisations_preference(fake, quorvex):
    script_service(fake, preferences={"GLOBAL_TIMEOUT": 60, "TEST_SUITE_TIMEOUT": 300})
    result = run_job(quorvex, V01 + LINUX + "globalTimeout: 90\ntestSuiteTimeout: 200\n")
    assert result.returncode == 0, result
    text = processed_job_file(fake)
    assert re.search(r"^globalTimeout: 60$", text, re.M) and re.search(r"^testSuiteTimeout: 200$", text, re.M), text
    assert ("Please ensure the value of globalTimeout is set within 60 min. Overriding the specified value to 60 min."
            in result.stdout), result


def test_an_untracked_run_warns_that_a_local_after_all_will_not_run(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + LINUX + "globalPost:\n  mode: local\n  commands: [echo done]\n")
    assert result.returncode == 0, result
    assert ("[Warning]: NoTrackJob is set to true and afterAll mode is local. AfterAll will not be executed."
            in result.stdout), result


def os_lookups(fake, quorvex, runson: str, matrix: str = "", version: str = V01) -> tuple[int, object]:
    fake.clear_requests()
    result = run_job(quorvex, version + (f"runson: {runson}\n" if runson else "") + matrix)
    return len(fake.requests("GET", OS_LIST)), result


def test_the_os_list_is_asked_once_per_name_outside_the_built_in_list(fake, quorvex):
    script_service(fake)
    # A version 0.3 file names no system: what the run asks besides the rules
    # (the run goes on to want discovery results, which does not matter here).
    base, result = os_lookups(fake, quorvex, "", version='version: "0.3"\n')
    assert "Invalid yaml content" not in result.stderr, result
    built_in, result = os_lookups(fake, quorvex, "win11")
    assert result.returncode == 0 and built_in == base, (base, built_in, result)
    other, result = os_lookups(fake, quorvex, "Ubuntu-22")
    assert result.returncode == 0 and other == base + 1, (base, other, result)
    reference, result = os_lookups(fake, quorvex, "${matrix.os}", "matrix:\n  os: [linux, mac-ventura]\n")
    assert result.returncode == 0 and reference == base + 1, (base, reference, result)
    several, result = os_lookups(fake, quorvex, "${matrix.os}", "matrix:\n  os: [ubuntu-22, linux, UBUNTU-22]\n")
    assert result.returncode == 0 and several == base + 3, (base, several, result)


def test_an_os_list_that_cannot_be_fetched_is_a_warning_then_the_runson_failure(fake, quorvex):
    script_service(fake)
    fake.on("GET", OS_LIST, Response(status=500, body={}))
    result = run_job(quorvex, V01 + "runson: ubuntu-22\n")
    assert result.returncode == 1, result
    assert "Error while fetching supported OS versions from KV: " in result.stdout, result
    assert result.stderr == f"Error: {PREFIX}Invalid os passed in runson\n", result
    assert no_job_created(fake)


@pytest.mark.parametrize("status, body", [(404, {"data": CATALOGUE}), (200, {"data": None}), (200, {"message": "x"})])
def test_a_catalogue_that_cannot_be_had_fails_the_region_check(fake, quorvex, status, body):
    script_service(fake)
    fake.on("GET", QUEUES, Response(status=status, body=body))
    result = run_job(quorvex, V01 + LINUX + "regionConfig:\n  - {region: eastus, os: linux}\n")
    assert result.returncode == 1, result
    assert result.stderr == (f"Error: {PREFIX}failed to fetch region queue. Please try again later or remove region "
                             "config\n"), result
    assert no_job_created(fake)


@pytest.mark.parametrize("region", ["", "regionConfig:\n  storage: {enabled: false, region: eastus}\n",
                                    "regionConfig:\n  - {region: \"\", os: linux}\n"])
def test_no_catalogue_request_without_a_configuration_or_when_the_basic_rules_fail(fake, quorvex, region):
    script_service(fake)
    run_job(quorvex, V01 + LINUX + region)
    assert fake.requests("GET", QUEUES) == []


def section(text: str, key: str) -> str:
    """The lines of a top-level section of the processed job file (indented by four)."""
    match = re.search(rf"^{key}:\n((?: .*\n)*)", text, re.M)
    assert match, f"no {key} in\n{text}"
    return match.group(1)


def test_a_pattern_re2_refuses_is_the_compilers_own_error(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, LINUX + "retryOnFailure: true\nretryOptions:\n  errorRegexps: [\"timeout\", \"(a)\\\\1\"]\n")
    assert result.returncode == 1, result
    assert result.stderr == "Error: invalid escape sequence: \\1\n", result
    assert "Invalid regexp (a)\\1 in retry options" in result.stdout, result
    assert no_job_created(fake)


def test_a_broken_pattern_passes_when_retries_are_off(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, LINUX + "retryOnFailure: false\nretryOptions:\n  errorRegexps: [\"(a)\\\\1\"]\n")
    assert result.returncode == 0, result
    assert "(a)\\\\1" in processed_job_file(fake) or "(a)\\1" in processed_job_file(fake)


@pytest.mark.parametrize("framework, mode", [("ios/xcui", "local"), ("maven/testng", "remote"), ("", "remote")])
def test_global_steps_get_their_default_mode(fake, quorvex, framework, mode):
    script_service(fake)
    named = f"framework:\n  name: {framework}\n" if framework else ""
    result = run_job(quorvex, V01 + LINUX + named + "globalPre:\n  commands: [\"true\"]\n"
                     "globalPost:\n  commands: [\"true\"]\n")
    assert result.returncode == 0, result
    text = processed_job_file(fake)
    for key in ("globalPre", "globalPost"):
        assert re.search(rf"^    mode: {mode}$", section(text, key), re.M), text


def test_a_selenium_load_writes_its_names_and_becomes_a_static_discovery(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + LINUX + "concurrency: 5\nperformance:\n  type: selenium\n  rate: 2\n  count: 3\n"
                     "  testNamePrefix: Load\n")
    assert result.returncode == 0, result
    names = quorvex.workdir / "performanceTestDiscovery.txt"
    assert names.read_text() == "Load1\nLoad2\nLoad3\n"
    assert names.stat().st_mode & 0o777 == 0o644
    text = processed_job_file(fake)
    assert re.search(r"^concurrency: 3$", text, re.M), text
    discovery = section(text, "testDiscovery")
    assert re.search(r"^    command: type performanceTestDiscovery.txt$", discovery, re.M), text
    assert re.search(r"^    mode: static$", discovery, re.M) and re.search(r"^    type: raw$", discovery, re.M), text
    assert "Concurrency 5 is getting overwritten by 3" in result.stdout + result.stderr, result


def test_a_selenium_load_with_autosplit_discovers_its_generated_names(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + LINUX + "autosplit: true\ntestRunnerCommand: run $test\nperformance:\n"
                     "  type: selenium\n  rate: 1\n  count: 2\n")
    assert result.returncode == 0, result
    text = processed_job_file(fake)
    assert "PerformanceTest1" in text and "PerformanceTest2" in text, text


def test_a_jmeter_job_gets_its_meta_from_the_entries(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + LINUX + "meta:\n  owner: qa\nproject:\n  name: shop\n  type: selenium\n"
                     "performance:\n  type: jmeter\n  jmeter:\n"
                     "    - {users: 10, url: https://a.example.com, rampup: 30}\n"
                     "    - {users: 5, url: https://b.example.com, rampup: 45}\n"
                     "    - {users: 1, url: https://c.example.com}\n")
    assert result.returncode == 0, result
    text = processed_job_file(fake)
    meta = section(text, "meta")
    assert re.search(r"^    users: 16$", meta, re.M) and re.search(r"^    ramp_time: 45$", meta, re.M), text
    assert "owner" not in meta, text
    assert re.search(r"^    type: jmeter$", section(text, "project"), re.M), text


def test_hybrid_jobs_get_per_system_values(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + "runson: ${matrix.os}\nautosplit: true\nmatrix:\n  os: [linux, mac]\n"
                     "parallelism: 2\nmacParallelism: 1\ntestRunnerCommand: run $test\n"
                     "testDiscovery:\n  mode: remote\n  type: raw\n  command: ls tests\n")
    assert result.returncode == 0, result
    text = processed_job_file(fake)
    assert re.search(r"^linuxParallelism: 2$", text, re.M) and re.search(r"^macParallelism: 1$", text, re.M), text
    assert re.search(r"^linuxTestRunnerCommand: run \$test$", text, re.M), text
    assert re.search(r"^macTestRunnerCommand: run \$test$", text, re.M), text
    discovery = section(text, "testDiscovery")
    assert re.search(r"^    linuxCommand: ls tests$", discovery, re.M), text
    assert re.search(r"^    macCommand: ls tests$", discovery, re.M), text
    assert "winParallelism" not in text and "winCommand" not in discovery, text


def test_dynamic_allocation_with_a_matrix_sets_concurrency_one(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + LINUX + "dynamicAllocation: true\ncombineTasksInMatrixMode: true\n"
                     "matrix:\n  browser: [chrome]\ntestDiscovery:\n  mode: static\n")
    assert result.returncode == 0, result
    assert re.search(r"^concurrency: 1$", processed_job_file(fake), re.M)


JMX = Path(__file__).resolve().parents[1] / "fixtures" / "jmx" / "two_groups.jmx"  # 15 users, ramp-up 60


def test_a_jmeter_plan_gives_users_and_ramp_up_only_where_the_entry_has_none(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + LINUX + "project:\n  name: shop\nperformance:\n  type: jmeter\n  jmeter:\n"
                     "    - {jmx: plan.jmx}\n    - {users: 4, rampup: 90, jmx: plan.jmx}\n",
                     files={"plan.jmx": JMX.read_bytes()})
    assert result.returncode == 0, result
    text = processed_job_file(fake)
    meta = section(text, "meta")
    assert re.search(r"^    users: 19$", meta, re.M) and re.search(r"^    ramp_time: 90$", meta, re.M), text


def test_the_plan_readers_error_passes_unchanged(fake, quorvex):
    script_service(fake)
    result = run_job(quorvex, V01 + LINUX + "project:\n  id: p-1\nperformance:\n  type: jmeter\n  jmeter:\n"
                     "    - {users: 3, jmx: plan.jmx}\n", files={"plan.jmx": b"<jmeterTestPlan/>"})
    assert result.returncode == 1, result
    assert result.stderr == "Error: invalid jmx. no test plan detected\n", result
    assert no_job_created(fake)
