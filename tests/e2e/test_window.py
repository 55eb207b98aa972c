"""End to end: the application opens one window of the record's size on its own page scheme,
with the compiled-in icon; the stand-in page shows the host's greeting; the web storage and
cookies survive a restart; the application keeps running after a quiet spell."""

import http.server
import os
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

from webdriver import Driver, Home, binary_from_args, require_display

BINARY = None
GREETING = "return document.getElementById('greeting')?.textContent"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICON = os.path.join(SOURCE, "icons", "32x32.png")


def png_rgba(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA, non-interlaced PNG file."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, compressed = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), path
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    raw = zlib.decompress(compressed)
    row, rows, previous = width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (row + 1)], bytearray(raw[y * (row + 1) + 1:(y + 1) * (row + 1)])
        for x in range(row):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - corner
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - corner), 2, corner))
                line[x] = (line[x] + nearest[2]) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, b"".join(rows)


def icon_of(window):
    """The window's _NET_WM_ICON as its list of numbers: width, height, ARGB pixels, …"""
    text = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\\n",
                           "_NET_WM_ICON"], capture_output=True, text=True).stdout
    _, _, values = text.partition("=")
    return [int(value) for value in values.replace(",", " ").split()]


class CookiePages(http.server.BaseHTTPRequestHandler):
    """/set sets one cookie by its header and one by the page's script; /read shows the
    Cookie header that reached the server."""

    def do_GET(self):
        if self.path == "/set":
            body = (b"<!doctype html><p id=done></p><script>"
                    b"document.cookie = 'by-script=kept; max-age=3600; path=/';"
                    b"document.getElementById('done').textContent = 'set';</script>")
        else:
            body = b"<!doctype html><p id=cookies>" + self.headers.get("Cookie", "").encode() + b"</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        if self.path == "/set":
            self.send_header("Set-Cookie", "by-header=kept; Max-Age=3600; Path=/")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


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

    def test_the_window_carries_the_compiled_in_32_by_32_icon(self):
        self.driver.start()
        self.driver.wait_for(GREETING)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.driver.application_pid())],
                               capture_output=True, text=True).stdout.split()
        self.assertEqual(len(found), 1)
        width, height, rgba = png_rgba(ICON)
        argb = [a << 24 | r << 16 | g << 8 | b for r, g, b, a in zip(*[iter(rgba)] * 4)]
        # Exactly one image in the property: 32 x 32, the icon's own pixels.
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(icon_of(found[0]), [width, height] + argb)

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

    def test_cookies_set_by_a_page_survive_a_restart(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CookiePages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        address = f"http://127.0.0.1:{server.server_address[1]}"
        try:
            self.driver.start()
            self.driver.wait_for(GREETING)
            self.driver.navigate(address + "/set")
            self.driver.wait_for("return document.getElementById('done')?.textContent")
            self.driver.stop()
            self.driver.start()
            self.driver.wait_for(GREETING)
            self.driver.navigate(address + "/read")
            sent, = self.driver.wait_for("const p = document.getElementById('cookies'); return p && [p.textContent];")
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual(sorted(sent.split("; ")), ["by-header=kept", "by-script=kept"])

    def test_the_application_keeps_answering_after_a_quiet_spell(self):
        # The web view releases the script values of the first calls some ten seconds after
        # they were made; the application must be there to answer afterwards.
        self.driver.start()
        self.assertEqual(self.driver.wait_for(GREETING), "Hello, Quillora! Quillora is wired up.")
        time.sleep(15)
        self.assertEqual(self.driver.execute_async(
            "const {invoke} = await import('/assets/bridge.js'); return await invoke('greet', {name: 'again'});"),
            "Hello, again! Quillora is wired up.")


if __name__ == "__main__":
    require_display()
    BINARY, argv = binary_from_args(sys.argv)
    unittest.main(argv=argv, verbosity=2)
