"""End to end: the shell's services that the page calls, on the real window. The sign-in
page's window sequence and its undo set the measured window sizes and place, the window's
resize reaches a page listener, and calls that the tables do not grant are refused."""

import subprocess
import sys
import time
import unittest

from webdriver import Driver, Home, ScriptFailed, binary_from_args, require_display

BINARY = None
GREETING = "return document.getElementById('greeting')?.textContent"
BRIDGE = "const bridge = await import('/assets/bridge.js');"


def xwininfo(*args):
    info = subprocess.run(["xwininfo", *args], capture_output=True, text=True).stdout
    return {key.strip(): value.strip() for key, value in
            (line.split(":", 1) for line in info.splitlines() if ":" in line)}


def geometry_of(pid):
    """(x, y, width, height) of the process's one mapped X11 window, as the X server has it."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True).stdout.split()
    if len(found) != 1:
        return None
    fields = xwininfo("-id", found[0])
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def screen_size():
    fields = xwininfo("-root")
    return int(fields["Width"]), int(fields["Height"])


class Services(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.driver = Driver(BINARY, self.home.__enter__())
        self.driver.start()
        self.driver.wait_for(GREETING)
        self.pid = self.driver.application_pid()

    def tearDown(self):
        self.driver.close()
        self.home.__exit__(None, None, None)

    def wait_for_geometry(self, width, height, timeout=10):
        """The window's geometry once it has the size (and has stopped moving)."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            geometry = geometry_of(self.pid)
            if geometry and geometry[2:] == (width, height) and geometry == last:
                return geometry
            last = geometry
            time.sleep(0.1)
        self.fail(f"the window is {last}, not {width} x {height}")

    def assert_centred(self, geometry):
        screen_width, screen_height = screen_size()
        x, y, width, height = geometry
        self.assertLessEqual(abs(x - (screen_width - width) // 2), 1, geometry)
        self.assertLessEqual(abs(y - (screen_height - height) // 2), 1, geometry)

    def states(self):
        return self.driver.execute_async(BRIDGE + """
            const w = bridge.appWindow;
            return {resizable: await w.isResizable(), maximizable: await w.isMaximizable(),
                    maximized: await w.isMaximized(), size: await w.innerSize()};
        """)

    def test_the_sign_in_sequence_locks_a_centred_960_by_640_window_and_its_undo_restores_it(self):
        self.driver.execute_async(BRIDGE + "await bridge.lockForSignIn(); return true;")
        self.assert_centred(self.wait_for_geometry(960, 640))
        self.assertEqual(self.states(), {"resizable": False, "maximizable": False, "maximized": False,
                                         "size": {"width": 960, "height": 640}})

        self.driver.execute_async(BRIDGE + "await bridge.unlockAfterSignIn(); return true;")
        self.assert_centred(self.wait_for_geometry(1100, 720))
        self.assertEqual(self.states(), {"resizable": True, "maximizable": True, "maximized": False,
                                         "size": {"width": 1100, "height": 720}})
        # Resizable again, down to the record's minimum and no further.
        self.driver._session("POST", "/window/rect", {"width": 500, "height": 400})
        self.wait_for_geometry(800, 600)

    def test_a_resize_of_the_window_reaches_a_listener_until_it_stops_listening(self):
        self.driver.execute_async(BRIDGE + """
            window.sizes = [];
            window.stopListening = await bridge.appWindow.onResized((size) => window.sizes.push(size));
            await bridge.appWindow.setSize(1000, 700);
            return true;
        """)
        seen = self.driver.wait_for(
            "return window.sizes.some(s => s.width === 1000 && s.height === 700) && window.sizes")
        self.assertEqual(seen[-1], {"width": 1000, "height": 700})
        # A resize from outside the page (the window manager's) is reported the same way.
        self.driver._session("POST", "/window/rect", {"width": 900, "height": 650})
        self.driver.wait_for("return window.sizes.some(s => s.width === 900 && s.height === 650)")
        self.driver.execute_async("await window.stopListening(); window.sizes = []; return true;")
        self.driver.execute_async(BRIDGE + "await bridge.appWindow.setSize(1100, 720); return true;")
        self.wait_for_geometry(1100, 720)
        time.sleep(0.3)
        self.assertEqual(self.driver.execute("return window.sizes"), [])

    def test_page_events_reach_the_listeners_of_their_name(self):
        got = self.driver.execute_async(BRIDGE + """
            const seen = [];
            const stop = await bridge.listen('scan-done', (m) => seen.push([m.event, m.payload]));
            await bridge.emit('scan-done', {pages: 3});
            await bridge.emit('other-event', 1);
            await bridge.emitTo('main', 'scan-done', 'to main');
            await bridge.emitTo('elsewhere', 'scan-done', 'lost');
            await stop();
            await bridge.emit('scan-done', 'after');
            return seen;
        """)
        self.assertEqual(got, [["scan-done", {"pages": 3}], ["scan-done", "to main"]])

    def test_calls_that_the_tables_do_not_grant_never_reach_a_service(self):
        outcomes = self.driver.execute_async(BRIDGE + """
            const calls = [['window', 'set_title', {title: 'x'}], ['window', 'maximize', {}],
                           ['dialog', 'open', {}], ['http', 'fetch', {clientConfig: {method: 'GET',
                            url: 'https://example.org/', headers: [], data: null}}],
                           ['app', 'name', {}], ['webview', 'internal_toggle_devtools', {}],
                           ['tray', 'new', {}]];
            const out = [];
            for (const [service, cmd, args] of calls) {
              try { out.push(['ok', await bridge.invokeService(service, cmd, args)]); }
              catch (failure) { out.push(['failed', failure]); }
            }
            return out;
        """)
        self.assertEqual(outcomes, [
            ["failed", "Command plugin:window|set_title not allowed by ACL"],
            ["failed", "Command plugin:window|maximize not allowed by ACL"],
            ["failed", "Command plugin:dialog|open not allowed by ACL"],
            ["failed", "url not allowed on the configured scope: https://example.org/"],
            ["ok", "Quillora"],
            ["failed", "The developer tools aren't available in this application."],
            ["failed", "The service command plugin:tray|new is not available on this platform."],
        ])
        # The window's title was not changed by the refused call.
        self.assertEqual(self.driver.execute_async(BRIDGE + "return bridge.appWindow.title();"), "Quillora")


if __name__ == "__main__":
    require_display()
    BINARY, argv = binary_from_args(sys.argv)
    unittest.main(argv=argv, verbosity=2)
