"""End to end: the web view's stored data is the user's alone. Under the usual umask (022),
the data and cache folders on disk are 0700 and the cookie file 0600 once the real web view
has stored a cookie; folders and a cookie file that an earlier run left open to others are
tightened at the next start, and what they hold is kept."""

import contextlib
import http.server
import os
import sqlite3
import stat
import sys
import threading
import time
import unittest

from test_window import CookiePages  # /set sets two cookies, /read shows what came back
from webdriver import Driver, Home, binary_from_args, require_display

BINARY = None
GREETING = "return document.getElementById('greeting')?.textContent"
IDENTIFIER = "com.halvercomb.quillora"


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def stored_cookies(path):
    """The names of the cookies in the cookie file (empty while it is not written yet)."""
    try:
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as db:
            return [name for (name,) in db.execute("SELECT name FROM moz_cookies")]
    except sqlite3.Error:
        return []


class Storage(unittest.TestCase):
    def setUp(self):
        self.umask = os.umask(0o022)
        self.addCleanup(os.umask, self.umask)
        self.home = Home()
        root = self.home.__enter__()
        self.addCleanup(self.home.__exit__, None, None, None)
        self.data = os.path.join(root, "data", IDENTIFIER)
        self.cache = os.path.join(root, "cache", IDENTIFIER)
        self.cookies = os.path.join(self.data, "cookies.sqlite")
        self.driver = Driver(BINARY, root)
        self.addCleanup(self.driver.close)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CookiePages)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.address = f"http://127.0.0.1:{self.server.server_address[1]}"

    def store_a_cookie(self):
        self.driver.start()
        self.driver.wait_for(GREETING)
        self.driver.navigate(self.address + "/set")
        self.driver.wait_for("return document.getElementById('done')?.textContent")
        deadline = time.monotonic() + 20
        while "by-header" not in stored_cookies(self.cookies):
            self.assertLess(time.monotonic(), deadline, "the cookie never reached the cookie file")
            time.sleep(0.1)

    def assert_for_the_user_alone(self):
        self.assertEqual({"data": oct(mode(self.data)), "cache": oct(mode(self.cache)), "cookies": oct(mode(self.cookies))},
                         {"data": "0o700", "cache": "0o700", "cookies": "0o600"})

    def test_the_stored_cookie_and_its_folders_are_the_users_alone(self):
        self.store_a_cookie()
        self.assert_for_the_user_alone()

    def test_what_an_earlier_run_left_open_is_tightened_and_kept(self):
        self.store_a_cookie()
        self.driver.stop()
        # As an earlier version of the application left them under the usual umask.
        for path, opened in ((self.data, 0o755), (self.cache, 0o755), (self.cookies, 0o644)):
            os.chmod(path, opened)
        self.driver.start()
        self.driver.wait_for(GREETING)
        self.assert_for_the_user_alone()
        self.driver.navigate(self.address + "/read")
        sent, = self.driver.wait_for("const p = document.getElementById('cookies'); return p && [p.textContent];")
        self.assertEqual(sorted(sent.split("; ")), ["by-header=kept", "by-script=kept"])


if __name__ == "__main__":
    require_display()
    BINARY, argv = binary_from_args(sys.argv)
    unittest.main(argv=argv, verbosity=2)
