"""End to end: a scan cut short by closing the window leaves no scanned page behind. The
application scans from a stand-in scanimage that delivers one page, starts a second one and then
goes silent; the window is closed while the scan waits, and once the application has ended its
temporary folder holds no scratch folder."""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

from webdriver import Driver, Home, binary_from_args, ended, require_display

BINARY = None
STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scanner", "sane", "stand_in.sh")
GREETING = "return document.getElementById('greeting')?.textContent"
START_SCAN = """
window.scanEvents = [];
import('/assets/bridge.js').then(({invoke, Channel}) => {
  invoke('scanner_scan', {
    device: {id: 'sane:stand-in:0', name: 'Stand-in'},
    settings: {dpi: 300, color: 'color', paper: 'A4', duplex: false, engine: 'auto'},
    onEvent: new Channel((event) => window.scanEvents.push(event.kind)),
  });
});
return true;
"""


def scratch_folders(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("quillora-scan-"))


def wait_for_file(path, timeout=30):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited {timeout} s for {path}")
        time.sleep(0.05)


class ClosedMidScan(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quillora-e2e-tmp-")
        self.scanner = tempfile.mkdtemp(prefix="quillora-e2e-scanner-")
        program = os.path.join(self.scanner, "scanimage")
        with open(program, "w") as script:
            script.write(f"#!/bin/sh\nexec bash '{STAND_IN}' half-page '{self.scanner}/calls' \"$@\"\n")
        os.chmod(program, 0o700)
        # The application inherits these through the driver.
        self.saved = {name: os.environ.get(name) for name in ("TMPDIR", "QUILLORA_SCANIMAGE")}
        os.environ["TMPDIR"] = self.tmp
        os.environ["QUILLORA_SCANIMAGE"] = program
        self.home = Home()
        self.driver = Driver(BINARY, self.home.__enter__())

    def tearDown(self):
        try:
            self.driver.close()
            self.home.__exit__(None, None, None)
        finally:
            for name, value in self.saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
            # The silent stand-in outlives the application: it is this test's to end.
            try:
                with open(os.path.join(self.scanner, "scanimage.pid")) as pid:
                    os.kill(int(pid.read()), signal.SIGKILL)
            except (OSError, ValueError):
                pass
            shutil.rmtree(self.scanner, ignore_errors=True)
            shutil.rmtree(self.tmp, ignore_errors=True)

    def test_closing_the_window_during_a_scan_removes_its_scratch_folder(self):
        self.driver.start()
        self.driver.wait_for(GREETING)
        self.driver.execute(START_SCAN)
        # The first page has reached the page, and the second lies half written in the folder.
        self.driver.wait_for("return window.scanEvents.includes('page')", timeout=60)
        wait_for_file(os.path.join(self.scanner, "scanimage.pid"))
        folders = scratch_folders(self.tmp)
        self.assertEqual(len(folders), 1)
        self.assertEqual(os.listdir(os.path.join(self.tmp, folders[0])), ["page-0002.tif.part"])

        pid = self.driver.application_pid()
        self.driver.stop()
        self.assertTrue(ended(pid), "the application has ended")
        self.assertEqual(scratch_folders(self.tmp), [])


if __name__ == "__main__":
    require_display()
    BINARY, argv = binary_from_args(sys.argv)
    unittest.main(argv=argv, verbosity=2)
