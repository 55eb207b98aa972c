"""End to end: a scan or a print cut short by closing the window leaves nothing of the user's
behind. The application scans from a stand-in scanimage that delivers one page, starts a second
one and then goes silent; or it prints to a print server that holds the job without answering,
or to a default printer whose server stays silent. The window is closed while the scan or the
print waits, and once the application has ended its temporary folder holds no scratch folder
and no private PDF, and the print server no job of it that could still print."""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

import print_server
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


def wait_until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited {timeout} s for {what}")
        time.sleep(0.05)


def wait_for_file(path, timeout=30):
    wait_until(lambda: os.path.exists(path), path, timeout)


def set_environment(values):
    """Sets the variables (the application inherits them through the driver); answers what
    they were, for restore_environment."""
    saved = {name: os.environ.get(name) for name in values}
    os.environ.update(values)
    return saved


def restore_environment(saved):
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


class ClosedMidScan(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quillora-e2e-tmp-")
        self.scanner = tempfile.mkdtemp(prefix="quillora-e2e-scanner-")
        program = os.path.join(self.scanner, "scanimage")
        with open(program, "w") as script:
            script.write(f"#!/bin/sh\nexec bash '{STAND_IN}' half-page '{self.scanner}/calls' \"$@\"\n")
        os.chmod(program, 0o700)
        self.saved = set_environment({"TMPDIR": self.tmp, "QUILLORA_SCANIMAGE": program})
        self.home = Home()
        self.driver = Driver(BINARY, self.home.__enter__())

    def tearDown(self):
        try:
            self.driver.close()
            self.home.__exit__(None, None, None)
        finally:
            restore_environment(self.saved)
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


START_PRINT = """
window.printAnswer = null;
import('/assets/bridge.js').then(({invoke}) => invoke('print_page', {
  job: {printer: %s, copies: 1, landscape: false, margins: [14, 14, 16, 14], grayscale: false,
        title: 'Results 7B'},
  dialog: false,
})).then((value) => { window.printAnswer = {value}; },
         (failure) => { window.printAnswer = {failure: String(failure)}; });
return true;
"""


def private_pdfs(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("quillora-print-"))


class ClosedMidPrint(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quillora-e2e-tmp-")
        self.saved = set_environment({"TMPDIR": self.tmp})
        self.home = Home()
        self.driver = None

    def tearDown(self):
        try:
            if self.driver:
                self.driver.close()
            self.home.__exit__(None, None, None)
        finally:
            restore_environment(self.saved)
            shutil.rmtree(self.tmp, ignore_errors=True)

    def close_mid_print(self, printer, server, server_holds_it):
        """Prints to the printer through the server (CUPS_SERVER), closes the window once the
        private PDF is made and the server holds what was sent, and waits for the end."""
        self.saved.update(set_environment({"CUPS_SERVER": server}))
        self.driver = Driver(BINARY, self.home.__enter__())
        self.driver.start()
        self.driver.wait_for(GREETING)
        self.driver.execute(START_PRINT % json.dumps(printer))
        wait_until(lambda: any(os.path.exists(os.path.join(self.tmp, name, "print.pdf"))
                               for name in private_pdfs(self.tmp)), "the private PDF")
        wait_until(server_holds_it, "the server to hold the print")
        self.assertIsNone(self.driver.execute("return window.printAnswer"), "the print is still waiting")

        pid = self.driver.application_pid()
        self.driver.stop()
        self.assertTrue(ended(pid), "the application has ended")
        self.assertEqual(private_pdfs(self.tmp), [])

    def test_closing_the_window_while_the_server_holds_the_job(self):
        why = print_server.unavailable()
        if why:
            self.skipTest(why)
        cups = print_server.PrivateCups()
        self.addCleanup(cups.stop)
        link = print_server.HoldingLink(cups.socket)
        self.addCleanup(link.stop)
        self.close_mid_print("Lab", link.address, lambda: link.received > link.LARGE)
        # The job that the server held is cancelled: none waits, and none printed.
        self.assertIn("Lab-", cups.lpstat("-W", "completed", "-o", "Lab"), "the server made the job")
        self.assertEqual(cups.lpstat("-W", "not-completed", "-o", "Lab").strip(), "")
        self.assertFalse(os.path.exists(os.path.join(cups.folder, "cups", "out", "Lab")))

    def test_closing_the_window_while_the_default_printers_server_is_silent(self):
        server = print_server.SilentServer()
        self.addCleanup(server.stop)
        self.close_mid_print(None, server.address, lambda: server.received > 0)


if __name__ == "__main__":
    require_display()
    BINARY, argv = binary_from_args(sys.argv)
    unittest.main(argv=argv, verbosity=2)
