"""The tunnel side of the fake service: a fake tunnel binary served as a
download, and the tunnel server's answers (the binary version clients should
run, and the account's running tunnels).

The fake binary is a /bin/sh script. Run with "--version" it prints its version
line. Otherwise it is one tunnel instance: it takes its instance number from
the name of its --logFile ("<name>-<n>.log"), behaves as the mode given for
that number (else the default mode), serves DELETE /api/v1.0/stop on
127.0.0.1:<--infoAPIPort> and reports readiness with a GET of its
--quoCallbackURL. Modes:

    ready        report ready once, run until asked to stop, then exit 0
    ready-twice  report ready twice, otherwise as ready
    fail-before  exit with exit_code before reporting ready
    exit-before  exit 0 before reporting ready
    silent       never report ready; run until asked to stop, then exit 0
    fail-after   report ready, then exit with exit_code once the file
                 "<trigger_dir>/fail-<n>" exists (or after fail_after seconds)
    deaf         report ready and never serve the stop call; run until killed

An instance whose number is in hold_ready reports ready only once the file
"<trigger_dir>/ready-<n>" exists.

The script itself records the run, answers "--version" and plays the modes
that end before readiness, so those take milliseconds even on a machine whose
every core is busy; only the modes that serve the stop call or report
readiness go on (the same process) into a small Python program (standard
library only), whose start-up takes seconds there.

Every run appends its arguments to args_file (the format of read_invocations)
and its events to events_file, one "<n> <event>" line each: "start <pid>",
"serving" (the stop call is served), "ready", "stop", "exit <status>".
"""

from __future__ import annotations

import json
import os
import shlex
import sys
from typing import Any, Iterable, Mapping

MODES = ("ready", "ready-twice", "fail-before", "exit-before", "silent", "fail-after", "deaf")

_PROGRAM = r'''
import errno, http.server, json, os, sys, threading, time, urllib.request

CONFIG = json.loads(%(config)s)
args = sys.argv[1:]


def append(path, text):
    if not path:
        return
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, text.encode("utf-8"))
    finally:
        os.close(fd)


def value(flag):
    return args[args.index(flag) + 1] if flag in args and args.index(flag) + 1 < len(args) else ""


index = os.path.basename(value("--logFile")).rsplit("-", 1)[-1].split(".")[0]
mode = CONFIG["instances"].get(index, CONFIG["default"])
code = int(CONFIG["exit_code"])


def event(text):
    append(CONFIG.get("events_file"), "%%s %%s\n" %% (index, text))


def leave(status):
    event("exit %%d" %% status)
    sys.stdout.flush()
    os._exit(status)


stopped = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_DELETE(self):
        if self.path != "/api/v1.0/stop":
            self.send_error(404)
            return
        event("stop")
        body = json.dumps({"status": CONFIG["stop_status"]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        stopped.set()


def listen(port):
    # The client picked the port free and let it go; another program on a
    # busy machine may hold it a moment in between. Waiting for it keeps the
    # instance's failure modes to the ones it was told to play.
    deadline = time.time() + 120
    while True:
        try:
            return http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        except OSError as err:
            if err.errno != errno.EADDRINUSE or time.time() > deadline:
                raise
            event("port %%d busy" %% port)
            time.sleep(0.1)


if mode != "deaf":
    server = listen(int(value("--infoAPIPort")))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    event("serving")

if index in CONFIG["hold_ready"]:
    while not os.path.exists(os.path.join(CONFIG.get("trigger_dir") or "", "ready-" + index)):
        time.sleep(0.02)

if mode != "silent":
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    for _ in range(2 if mode == "ready-twice" else 1):
        opener.open(value("--quoCallbackURL"), timeout=30).read()
        event("ready")

if mode == "fail-after":
    trigger = os.path.join(CONFIG.get("trigger_dir") or "", "fail-" + index)
    deadline = time.time() + float(CONFIG["fail_after"])
    while not (CONFIG.get("trigger_dir") and os.path.exists(trigger)) and time.time() < deadline:
        time.sleep(0.02)
    leave(code)

if mode == "deaf":
    while True:
        time.sleep(3600)
stopped.wait()
leave(0)
'''


# Each record is one write with O_APPEND (printf's whole line at once), so
# instances running side by side never interleave their lines.
_SCRIPT = r"""#!/bin/sh
args_file=%(args_file)s
events_file=%(events_file)s
us=$(printf '\037')
line=
for a in "$@"; do line="$line$a$us"; done
[ -z "$args_file" ] || printf '%%s\n' "$line" >>"$args_file"
for a in "$@"; do
  if [ "$a" = --version ]; then printf '%%s\n' %(version_output)s; exit 0; fi
done
log=
prev=
for a in "$@"; do
  [ "$prev" = --logFile ] && [ -z "$log" ] && log=$a
  prev=$a
done
index=${log##*/}
index=${index##*-}
index=${index%%%%.*}
case "$index" in
%(modes)s  *) mode=%(default)s ;;
esac
event() { [ -z "$events_file" ] || printf '%%s %%s\n' "$index" "$1" >>"$events_file"; }
event "start $$"
case "$mode" in
  fail-before) event "exit %(code)d"; exit %(code)d ;;
  exit-before) event "exit 0"; exit 0 ;;
esac
exec %(python)s -S -c %(program)s "$@"
"""


def tunnel_binary(args_file: str | os.PathLike | None = None, events_file: str | os.PathLike | None = None,
                  instances: Mapping[int | str, str] | None = None, default: str = "ready",
                  exit_code: int = 3, version_output: str = "QZ version 1.0.0",
                  trigger_dir: str | os.PathLike | None = None, fail_after: float = 3600.0,
                  stop_status: str = "success", hold_ready: Iterable[int] = ()) -> bytes:
    """The fake tunnel binary's script (see the module's description)."""
    modes = {str(k): v for k, v in (instances or {}).items()}
    for mode in [default, *modes.values()]:
        if mode not in MODES:
            raise ValueError(f"unknown tunnel mode {mode!r}")
    config = {
        "args_file": os.fspath(args_file) if args_file is not None else None,
        "events_file": os.fspath(events_file) if events_file is not None else None,
        "instances": modes,
        "default": default,
        "exit_code": int(exit_code),
        "version_output": version_output,
        "trigger_dir": os.fspath(trigger_dir) if trigger_dir is not None else None,
        "fail_after": float(fail_after),
        "stop_status": stop_status,
        "hold_ready": [str(n) for n in hold_ready],
    }
    program = _PROGRAM % {"config": repr(json.dumps(config))}
    modes_case = "".join(f"  {shlex.quote(k)}) mode={shlex.quote(v)} ;;\n" for k, v in modes.items())
    return (_SCRIPT % {
        "args_file": shlex.quote(config["args_file"] or ""),
        "events_file": shlex.quote(config["events_file"] or ""),
        "version_output": shlex.quote(version_output),
        "modes": modes_case,
        "default": shlex.quote(default),
        "code": int(exit_code),
        "program": shlex.quote(program),
        # The interpreter running the fake, not whatever "python3" is first
        # on PATH (a version manager's shim costs several more processes).
        "python": shlex.quote(sys.executable or "python3"),
    }).encode("utf-8")


def tunnel_binary_from_spec(spec: Mapping[str, Any]) -> bytes:
    """tunnel_binary from the control API's JSON form (its keyword names)."""
    keys = ("args_file", "events_file", "instances", "default", "exit_code", "version_output",
            "trigger_dir", "fail_after", "stop_status", "hold_ready")
    return tunnel_binary(**{k: spec[k] for k in keys if k in spec})


def read_tunnel_events(events_file: str | os.PathLike) -> list[tuple[int, str]]:
    """The events the instances wrote: (instance number, event text)."""
    try:
        with open(events_file, encoding="utf-8") as handle:
            lines = handle.read().splitlines()
    except FileNotFoundError:
        return []
    out = []
    for line in lines:
        number, _, text = line.partition(" ")
        out.append((int(number) if number.isdigit() else 0, text))
    return out


class TunnelServer:
    """The tunnel server's answers, for the fake to give when no rule does:
    GET .../v1.0/tunnel/config with the client version once one is set, and
    GET .../v1.0/org/tunnels with the running tunnels once a list is set (401
    with a message when the request carries no basic authentication). The
    caller holds the fake's lock."""

    def __init__(self) -> None:
        self.client_version: str | None = None
        self.running: list[str] | None = None

    def load(self, spec: Mapping[str, Any]) -> None:
        if "client_version" in spec:
            self.client_version = spec["client_version"]
        if "running" in spec:
            self.running = None if spec["running"] is None else [str(n) for n in spec["running"]]

    def answer(self, method: str, path: str, headers: Mapping[str, str]) -> tuple[int, Any] | None:
        if method != "GET":
            return None
        if path.endswith("/v1.0/tunnel/config") and self.client_version is not None:
            return 200, {"config": {"client_version": self.client_version}}
        if path.endswith("/v1.0/org/tunnels") and self.running is not None:
            auth = next((v for k, v in headers.items() if k.lower() == "authorization"), "")
            if not auth.startswith("Basic "):
                return 401, {"message": "Unauthorized"}
            return 200, [{"tunnel_name": name, "status": "running"} for name in self.running]
        return None
