"""A small WebDriver client (standard library only) for driving the application's window
through WebKitWebDriver, and the fixtures shared by the end-to-end suites."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SKIP = 77  # CTest's SKIP_RETURN_CODE for these suites


def require_display():
    """Ends the suite as skipped when there is no display to open the window on."""
    if not os.environ.get("DISPLAY"):
        print("skipped: DISPLAY is not set, so the window cannot open (scripts/test starts Xvfb)")
        sys.exit(SKIP)
    if not shutil.which("WebKitWebDriver"):
        print("skipped: WebKitWebDriver is not installed (Debian package webkit2gtk-driver)")
        sys.exit(SKIP)


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error
        self.message = message


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """One WebKitWebDriver process and at most one session on it."""

    def __init__(self, binary, home):
        self.binary = binary
        self.port = free_port()
        env = dict(os.environ)
        # The application keeps its web storage under these folders.
        env["XDG_DATA_HOME"] = os.path.join(home, "data")
        env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
        env.setdefault("NO_AT_BRIDGE", "1")
        # Nothing of the graphics driver's own cache in the temporary home, which is removed.
        env["MESA_SHADER_CACHE_DISABLE"] = "true"
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=None if os.environ.get("E2E_VERBOSE") else subprocess.DEVNULL)
        self.session = None
        deadline = time.monotonic() + 20
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def _request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as failure:
            value = json.loads(failure.read() or b"{}").get("value", {})
            raise WebDriverError(failure.code, value.get("error"), value.get("message")) from None

    def _session(self, method, path, body=None, timeout=60):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def start(self):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": []}}}}
        self.session = self._request("POST", "/session", capabilities)["sessionId"]

    def stop(self):
        """Ends the session, which closes the window, and waits for the application to end."""
        if self.session:
            try:
                pid = self.application_pid()
            except LookupError:
                pid = None
            try:
                self._request("DELETE", f"/session/{self.session}")
            finally:
                self.session = None
            deadline = time.monotonic() + 10
            while pid and os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
                time.sleep(0.05)

    def close(self):
        try:
            self.stop()
        finally:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def application_pid(self):
        """The process id of the application that the driver started."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if cmdline.read().split(b"\0")[0] == self.binary.encode():
                        return int(entry)
        raise LookupError("the application is not running")

    # Commands of the session.
    def url(self):
        return self._session("GET", "/url")

    def navigate(self, url):
        self._session("POST", "/url", {"url": url})

    def refresh(self):
        self._session("POST", "/refresh", {})

    def window_rect(self):
        return self._session("GET", "/window/rect")

    def execute(self, script, *args):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        """Runs `script` as the body of an async function; its return value is answered."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   "(async (...args) => {" + script + "})(...Array.from(arguments).slice(0, -1))"
                   ".then(v => done({ok: true, value: v}), e => done({ok: false, value: e instanceof Error ? String(e) : e}));")
        outcome = self._session("POST", "/execute/async", {"script": wrapped, "args": list(args)}, timeout)
        if not outcome["ok"]:
            raise ScriptFailed(outcome["value"])
        return outcome["value"]

    def set_script_timeout(self, milliseconds):
        self._session("POST", "/timeouts", {"script": milliseconds})

    def find(self, selector):
        return self._session("POST", "/element", {"using": "css selector", "value": selector})

    def switch_to_frame(self, element):
        self._session("POST", "/frame", {"id": element})

    def switch_to_top(self):
        self._session("POST", "/frame", {"id": None})

    def wait_for(self, script, timeout=20):
        """Waits until the synchronous script answers something truthy, and answers it."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"waited {timeout} s for: {script}")
            time.sleep(0.05)


class ScriptFailed(Exception):
    """A script's promise was rejected; `value` is the rejection value."""

    def __init__(self, value):
        super().__init__(repr(value))
        self.value = value


class Home:
    """A temporary home for the application's web storage, removed at the end."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="quillora-e2e-")
        return self.path

    def __exit__(self, *exc):
        # The web view's own processes may still be writing a moment after the application ends.
        for _ in range(20):
            shutil.rmtree(self.path, ignore_errors=True)
            time.sleep(0.1)
            if not os.path.exists(self.path):
                break


def ended(pid):
    """The process has exited (gone, or a zombie not yet reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def binary_from_args(argv):
    if len(argv) >= 3 and argv[1] == "--binary":
        return argv[2], argv[:1] + argv[3:]
    raise SystemExit("usage: test_*.py --binary PATH [unittest options]")


class WindowSuite(unittest.TestCase):
    """Tests that share one application window, opened before the first of them and closed after
    the last. `binary` comes from the command line (run_suite)."""

    binary = None
    script_timeout_ms = 60000

    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.driver = Driver(cls.binary, cls.home.__enter__())
        cls.driver.start()
        cls.driver.set_script_timeout(cls.script_timeout_ms)
        cls.driver.wait_for("return document.getElementById('greeting')?.textContent")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.home.__exit__(None, None, None)


def run_suite():
    """Runs the calling module's suites on the application given by --binary."""
    require_display()
    WindowSuite.binary, argv = binary_from_args(sys.argv)
    unittest.main(module="__main__", argv=argv, verbosity=2)
