"""End to end: the host lets go of what it hands the page. Its resident memory, read from /proc,
stays flat while large answers, list answers and imported scans are pushed into the page."""

import os
import shutil
import sys
import tempfile
import time

from webdriver import SKIP, WindowSuite, run_suite

BRIDGE = "const {invoke} = await import('/assets/bridge.js');"

MB = 1000 * 1000
# What the host may grow by over a run of calls: allocator noise, far below what they push.
ALLOWED_GROWTH = 10 * MB
WARM_UP = 3  # calls before the first reading, which fill the allocator's pools


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise LookupError("no VmRSS")


class Memory(WindowSuite):
    script_timeout_ms = 120000

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pid = cls.driver.application_pid()

    def call(self, script, *args):
        return self.driver.execute_async(BRIDGE + script, *args, timeout=120)

    def settled_resident_bytes(self):
        # Let the main loop and the web view finish with what was handed over before reading:
        # the last value or two pushed are let go of up to about a second after the page has
        # them.
        self.call("await new Promise((done) => setTimeout(done, 2000));")
        return resident_bytes(self.pid)

    def assert_flat(self, times, run_once, pushed_each):
        for _ in range(WARM_UP):
            run_once()
        before = self.settled_resident_bytes()
        for _ in range(times):
            run_once()
        grown = self.settled_resident_bytes() - before
        if os.environ.get("E2E_VERBOSE"):
            print(f"\n{self.id()}: {before / MB:.0f} MB, then {(before + grown) / MB:.0f} MB", file=sys.stderr)
        self.assertLess(grown, ALLOWED_GROWTH,
                        f"the host grew by {grown / MB:.0f} MB over {times} calls that pushed "
                        f"{times * pushed_each / MB:.0f} MB into the page")

    def test_large_answers(self):
        def answer():
            self.assertEqual(self.call("return (await invoke('test_blob', {size: 20000000})).length;"), 20 * MB)
        self.assert_flat(15, answer, 20 * MB)

    def test_list_answers(self):
        def answer():
            lengths = self.call("""
                return (await invoke('test_list', {count: 10, size: 2000000, fail: false})).map((e) => e.data.length);
            """)
            self.assertEqual(lengths, [2 * MB] * 10)
        self.assert_flat(15, answer, 20 * MB)

    def test_folder_takes(self):
        folder = tempfile.mkdtemp(prefix="quillora-e2e-memory-")
        scans = [os.urandom(3 * MB) for _ in range(10)]

        def take():
            # Ten settled scans of 3 MB, taken into the page (and moved to Imported, emptied here).
            shutil.rmtree(os.path.join(folder, "Imported"), ignore_errors=True)
            settled = time.time() - 60
            for i, data in enumerate(scans):
                path = os.path.join(folder, f"scan-{i}.jpg")
                with open(path, "wb") as file:
                    file.write(data)
                os.utime(path, (settled, settled))
            lengths = self.call("""
                return (await invoke('folder_take', {folder: arguments[0]})).map((file) => file.data.length);
            """, folder)
            self.assertEqual(lengths, [4 * MB] * 10)
        try:
            self.assert_flat(6, take, 40 * MB)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if os.environ.get("QUILLORA_E2E_SANITIZED"):
        # The sanitizers hold freed memory back on purpose and add shadow memory of their own.
        print("skipped: the host is built with sanitizers, whose memory is not the host's own")
        sys.exit(SKIP)
    run_suite()
