"""End to end: the application opens one window of the record's size on its own page scheme,
the stand-in page shows the host's greeting, and the web storage survives a restart."""

import subprocess
import sys
import unittest

from webdriver import Driver, Home, binary_from_args, require_display

BINARY = None
GREETING = "return document.getElementById('greeting')?.textContent"


def windows_of(pid):
    """The mapped X11 windows of a process: (name, width, height) each."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True).stdout.split()
    windows = []
    for window in found:
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        windows.append((name, int(fields["Width"]), int(fields["Height"])))
    return windows


class Window(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.driver = Driver(BINARY, self.home.__enter__())

    def tearDown(self):
        self.driver.close()
        self.home.__exit__(None, None, None)

    def test_one_window_of_1100_by_720_shows_the_page_from_the_page_scheme(self):
        self.driver.start()
        self.assertEqual(self.driver.wait_for(GREETING), "Hello, Quillora! Quillora is wired up.")
        self.assertEqual(self.driver.url(), "quillora://localhost/index.html")
        rect = self.driver.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1100, 720))
        self.assertEqual(windows_of(self.driver.application_pid()), [("Quillora", 1100, 720)])

    def test_the_window_cannot_be_made_smaller_than_800_by_600(self):
        self.driver.start()
        self.driver.wait_for(GREETING)
        self.driver._session("POST", "/window/rect", {"width": 500, "height": 400})
        rect = self.driver.window_rect()
        self.assertGreaterEqual(rect["width"], 800)
        self.assertGreaterEqual(rect["height"], 600)

    def test_the_pages_timers_keep_their_rate_while_the_window_is_hidden(self):
        self.driver.start()
        self.driver.wait_for(GREETING)
        ticks = self.driver.execute_async("""
            const {invoke} = await import('/assets/bridge.js');
            await invoke('test_hide', {hidden: true});
            // The page learns of it a moment later.
            for (let i = 0; i < 100 && document.visibilityState !== 'hidden'; i++) {
              await new Promise((done) => setTimeout(done, 50));
            }
            const state = document.visibilityState;
            let ticks = 0;
            const timer = setInterval(() => ticks++, 10);
            await invoke('test_sleep', {ms: 2000});
            clearInterval(timer);
            await invoke('test_hide', {hidden: false});
            return {state, ticks};
        """)
        self.assertEqual(ticks["state"], "hidden")
        # About 200 ticks of 10 ms in 2 s (fewer on a busy machine); a throttled hidden page
        # gets about one a second.
        self.assertGreater(ticks["ticks"], 50)

    def test_local_storage_and_indexed_db_survive_a_restart(self):
        store = """
            localStorage.setItem('quillora.check', 'kept');
            const db = await new Promise((done, failed) => {
              const open = indexedDB.open('quillora-check', 1);
              open.onupgradeneeded = () => open.result.createObjectStore('pages');
              open.onsuccess = () => done(open.result);
              open.onerror = () => failed(String(open.error));
            });
            await new Promise((done, failed) => {
              const write = db.transaction('pages', 'readwrite');
              write.objectStore('pages').put('page one', 1);
              write.oncomplete = done;
              write.onerror = () => failed(String(write.error));
            });
            db.close();
            return true;
        """
        read = """
            const db = await new Promise((done, failed) => {
              const open = indexedDB.open('quillora-check', 1);
              open.onupgradeneeded = () => open.result.createObjectStore('pages');
              open.onsuccess = () => done(open.result);
              open.onerror = () => failed(String(open.error));
            });
            const page = await new Promise((done, failed) => {
              const get = db.transaction('pages').objectStore('pages').get(1);
              get.onsuccess = () => done(get.result ?? null);
              get.onerror = () => failed(String(get.error));
            });
            db.close();
            return {local: localStorage.getItem('quillora.check'), page};
        """
        self.driver.start()
        self.driver.wait_for(GREETING)
        self.assertTrue(self.driver.execute_async(store))
        self.driver.stop()
        self.driver.start()
        self.driver.wait_for(GREETING)
        self.assertEqual(self.driver.execute_async(read), {"local": "kept", "page": "page one"})


if __name__ == "__main__":
    require_display()
    BINARY, argv = binary_from_args(sys.argv)
    unittest.main(argv=argv, verbosity=2)
