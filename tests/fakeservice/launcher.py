#!/usr/bin/env python3
"""Starts fake services on request, for test programs that cannot start them.

The Windows build's unit tests run under wine, where a test program cannot
start the system's Python; this Linux program, started beside them, starts
each fake service for them, on loopback as usual, and the test reaches it by
the address it gets back, as the end-to-end suite reaches its fakes.

    python3 tests/fakeservice/launcher.py     # prints its URL, serves until killed

POST /start {"script": PATH} starts PATH (a program of this folder only) with
this Python and answers {"id": ID, "url": the first line it printed} once it
printed it (502 when it ended first); POST /stop {"id": ID} ends it and waits
for it. Every fake still running ends with the launcher.

POST /tool {"script": TEXT} answers the program that stands for a tool a test
fakes with the script TEXT: a copy of the Windows build's fake-tool.exe (named
by QVX_FAKE_TOOL) that runs TEXT, saved here, through this launcher's tool
relay (tests/e2e/tool_relay.py); the same TEXT gets the same program.

What such a script sees of the test's world, the test asks here too: POST
/path {"path": PATH} answers {"path": the Linux path wine maps the Windows
path PATH to} (PATH itself when it is none), and POST /running {"pid": PID}
answers {"running": whether process PID, a script's own $$, still runs}.
"""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import tool_relay  # noqa: E402
from harness import alive  # noqa: E402


class Fakes:
    def __init__(self):
        self.lock = threading.Lock()
        self.running = {}
        self.next_id = 1

    def start(self, script):
        path = os.path.realpath(script)
        if os.path.dirname(path) != HERE or not path.endswith(".py"):
            return 403, {"message": f"not a program of {HERE}: {script}"}
        proc = subprocess.Popen([sys.executable, path], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = proc.stdout.readline().decode().strip()
        if not line:
            proc.wait()
            return 502, {"message": f"{script} ended with status {proc.returncode} before printing its URL"}
        # The fake prints nothing more; the pipe stays open so that it never
        # writes into a closed one.
        with self.lock:
            ident = str(self.next_id)
            self.next_id += 1
            self.running[ident] = proc
        return 200, {"id": ident, "url": line}

    def stop(self, ident):
        with self.lock:
            proc = self.running.pop(ident, None)
        if proc is None:
            return 404, {"message": f"no fake {ident}"}
        self._end(proc)
        return 200, {}

    def stop_all(self):
        with self.lock:
            procs = list(self.running.values())
            self.running.clear()
        for proc in procs:
            self._end(proc)

    @staticmethod
    def _end(proc):
        proc.terminate()
        proc.wait()
        proc.stdout.close()


class Tools:
    """The scripts of faked tools, kept until the launcher ends."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="qvx-fake-tools-")
        # Tests running side by side ask for the same script at once: one of
        # them writes it, the others find it written.
        self.lock = threading.Lock()

    def program(self, script):
        stand_in = os.environ.get("QVX_FAKE_TOOL", "")
        if not os.path.isfile(stand_in):
            return 503, f"no tool stand-in program (QVX_FAKE_TOOL={stand_in!r})".encode()
        path = Path(self.folder) / hashlib.sha256(script.encode()).hexdigest()[:16]
        with self.lock:
            if not path.exists():
                partial = path.with_suffix(".partial")
                partial.write_text(script)
                partial.chmod(0o755)
                partial.replace(path)
        return 200, tool_relay.stand_in(Path(stand_in), path)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class Handler(BaseHTTPRequestHandler):
    fakes = None
    tools = None

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            return self._answer(400, {"message": "the body is not JSON"})
        if self.path == "/start":
            return self._answer(*self.fakes.start(str(body.get("script", ""))))
        if self.path == "/stop":
            return self._answer(*self.fakes.stop(str(body.get("id", ""))))
        if self.path == "/tool":
            status, data = self.tools.program(str(body.get("script", "")))
            return self._send(status, data, "application/octet-stream" if status == 200 else "text/plain")
        if self.path == "/path":
            path = str(body.get("path", ""))
            return self._answer(200, {"path": tool_relay.linux_path(path) or path})
        if self.path == "/running":
            return self._answer(200, {"running": alive(int(body.get("pid", 0)))})
        return self._answer(404, {"message": f"no route {self.path}"})

    def _answer(self, status, body):
        self._send(status, json.dumps(body).encode(), "application/json")

    def _send(self, status, data, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class Server(ThreadingHTTPServer):
    # Tests running side by side connect in bursts: a queue of five, the
    # default, turns the later ones away.
    request_queue_size = 128
    daemon_threads = True


def main():
    fakes = Fakes()
    Handler.fakes = fakes
    Handler.tools = Tools()
    server = Server(("127.0.0.1", 0), Handler)

    def end(*_):
        # shutdown() waits for serve_forever, so it runs beside it.
        threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    finally:
        fakes.stop_all()
        Handler.tools.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
