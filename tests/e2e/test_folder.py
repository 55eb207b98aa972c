"""End to end: a file that the scan-folder take moves into Imported is one that the page that
asked has. A page reloaded, or a window closed, while a take's files are on their way leaves
them in the scan folder for the next take."""

import hashlib
import os
import shutil
import sys
import tempfile
import time
import unittest

from webdriver import Driver, Home, binary_from_args, ended, require_display

BINARY = None
GREETING = "return document.getElementById('greeting')?.textContent"
SCANS = 30
SCAN_SIZE = 3_000_000

# Starts a take, notes in the session's storage which files it answered (the storage outlives
# a reload of the page), and returns `arguments[1]` ms after the call.
START_TAKE = """
const {invoke} = await import('/assets/bridge.js');
sessionStorage.removeItem('answered');
invoke('folder_take', {folder: arguments[0]})
  .then((files) => sessionStorage.setItem('answered', JSON.stringify(files.map((file) => file.name))));
await new Promise((done) => setTimeout(done, arguments[1]));
"""

# A take's files as the page has them: name and the SHA-256 of the decoded bytes.
TAKE = """
const {invoke} = await import('/assets/bridge.js');
const files = await invoke('folder_take', {folder: arguments[0]});
return Promise.all(files.map(async (file) => {
  const bytes = Uint8Array.from(atob(file.data), (c) => c.charCodeAt(0));
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [file.name, Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')];
}));
"""


def digests_in(folder):
    """The regular files of a folder: name → SHA-256 of the bytes."""
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as file:
                found[name] = hashlib.sha256(file.read()).hexdigest()
    return found


class TakeCutShort(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quillora-e2e-scans-")
        self.imported = os.path.join(self.folder, "Imported")
        self.write_scans()
        self.home = Home()
        self.driver = Driver(BINARY, self.home.__enter__())
        self.driver.start()
        self.driver.set_script_timeout(120000)
        self.driver.wait_for(GREETING)

    def write_scans(self):
        """A scan folder of settled scans of random bytes, oldest first, and nothing imported."""
        shutil.rmtree(self.imported, ignore_errors=True)
        settled = time.time() - 60
        for i in range(SCANS):
            path = os.path.join(self.folder, f"scan-{i:02}.jpg")
            with open(path, "wb") as file:
                file.write(b"\xff\xd8\xff" + os.urandom(SCAN_SIZE - 3))
            os.utime(path, (settled + i, settled + i))
        self.scans = digests_in(self.folder)

    def tearDown(self):
        try:
            self.driver.close()
            self.home.__exit__(None, None, None)
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)

    def test_a_reload_during_a_take_leaves_the_files_for_the_next_page_load(self):
        # Reloads while the files are read, about when the answer reaches the page, and after.
        for delay in (100, 175, 250, 325):
            with self.subTest(reload_after_ms=delay):
                if delay != 100:
                    self.write_scans()
                self.driver.execute_async(START_TAKE, self.folder, delay)
                self.driver.refresh()
                self.driver.wait_for(GREETING)
                first = self.driver.execute("return JSON.parse(sessionStorage.getItem('answered') ?? '[]');")
                # The new page load's take waits for the first take to settle its files, then
                # answers every file that the first page load did not get.
                second = dict(self.driver.execute_async(TAKE, self.folder))
                self.assertEqual(sorted(first + list(second)), sorted(self.scans))
                self.assertEqual(second, {name: self.scans[name] for name in second})
                # Imported holds the answered files and nothing else; the scan folder holds none.
                self.assertEqual(sorted(digests_in(self.imported).values()), sorted(self.scans.values()))
                self.assertEqual(digests_in(self.folder), {})

    def test_closing_the_window_during_a_take_leaves_the_files_in_the_scan_folder(self):
        self.driver.execute_async(START_TAKE, self.folder, 100)
        pid = self.driver.application_pid()
        self.driver.stop()
        self.assertTrue(ended(pid), "the application has ended")
        self.assertEqual(digests_in(self.folder), self.scans)
        self.assertEqual(digests_in(self.imported) if os.path.isdir(self.imported) else {}, {})


if __name__ == "__main__":
    require_display()
    BINARY, argv = binary_from_args(sys.argv)
    unittest.main(argv=argv, verbosity=2)
