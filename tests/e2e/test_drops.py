"""End to end: files dragged onto the window from another application (a second X client
offering text/uri-list, driven with the pointer through xdotool) never replace the
application's page; the page hears of the drag through the event service. A drag inside the
page stays the page's own."""

import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from webdriver import Driver, Home, binary_from_args, require_display

BINARY = None
GREETING = "return document.getElementById('greeting')?.textContent"
BRIDGE = "const bridge = await import('/assets/bridge.js');"
PAGE = "quillora://localhost/index.html"



def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def xwininfo(*args):
    info = subprocess.run(["xwininfo", *args], capture_output=True, text=True).stdout
    return dict((key.strip(), value.strip()) for key, value in
                (line.split(":", 1) for line in info.splitlines() if ":" in line))


def window_of(pid):
    """The process's one mapped window: its id and screen position."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True).stdout.split()
    assert len(found) == 1, found
    fields = xwininfo("-id", found[0])
    return found[0], (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]))


def start_source(binary, corner, files):
    """The other application's window at `corner`, offering `files` (paths or file addresses);
    answers the process and the point in the window's middle that drags start from."""
    source = os.path.join(os.path.dirname(binary), "quillora_drag_source")
    process = subprocess.Popen([source, *map(str, corner), *files], stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline().strip() == "ready"
    return process, (corner[0] + 100, corner[1] + 100)


def stop_source(process):
    process.terminate()
    process.wait()
    process.stdout.close()


def glide(start, end, steps=12):
    """Moves the pointer from start to end in small steps, as a hand does."""
    for i in range(1, steps + 1):
        xdotool("mousemove", start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
        time.sleep(0.03)


class Drops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quillora-drops-")
        cls.files = [os.path.join(cls.folder, name) for name in ("exam page 1.pdf", "Prüfung zwei.jpg")]
        for path in cls.files:
            with open(path, "w") as file:
                file.write("a page")
        cls.home = Home()
        cls.driver = Driver(BINARY, cls.home.__enter__())
        cls.driver.start()
        cls.driver.wait_for(GREETING)
        window, cls.window = window_of(cls.driver.application_pid())
        xdotool("windowraise", window)
        # The other application's window stands in the screen's bottom right corner, clear
        # of the application's (1100 x 720); the drags start from its middle.
        root = xwininfo("-root")
        cls.screen = (int(root["Width"]), int(root["Height"]))
        cls.source, cls.source_point = start_source(BINARY, (cls.screen[0] - 220, cls.screen[1] - 220), cls.files)

    @classmethod
    def tearDownClass(cls):
        stop_source(cls.source)
        cls.driver.close()
        cls.home.__exit__(None, None, None)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.driver.execute_async(BRIDGE + """
            window.drags = [];
            window.stopDrags = await bridge.onDragDrop((drag) => window.drags.push(drag));
            return true;
        """)

    def tearDown(self):
        xdotool("mouseup", 1)
        self.driver.execute_async("await window.stopDrags(); return true;")

    def on_page(self, x, y):
        return self.window[0] + x, self.window[1] + y

    def drag_onto_the_window(self, to, source_point=None):
        """Presses on the other application's window and moves onto the page at `to`, until
        the page has heard of the drag."""
        self.press_and_glide(source_point or self.source_point, to)
        return self.driver.wait_for("return window.drags.length > 0 && window.drags")

    def press_and_glide(self, source_point, to):
        xdotool("mousemove", *source_point)
        xdotool("mousedown", 1)
        glide(source_point, self.on_page(*to))

    def other_source(self, files):
        """A second application, in the screen's bottom left corner, offering `files`."""
        source, point = start_source(BINARY, (20, self.screen[1] - 220), files)
        self.addCleanup(stop_source, source)
        return source, point

    def assert_the_page_stayed(self):
        self.assertEqual(self.driver.url(), PAGE)
        self.assertEqual(self.driver.execute(GREETING), "Hello, Quillora! Quillora is wired up.")

    def types(self):
        return [drag["type"] for drag in self.driver.execute("return window.drags")]

    def test_dropped_files_reach_a_listener_and_the_page_stays(self):
        entered = self.drag_onto_the_window((500, 300))
        self.assertEqual(entered[0]["type"], "entered")
        self.assertEqual(entered[0]["paths"], self.files)
        glide(self.on_page(500, 300), self.on_page(400, 250), steps=4)
        self.driver.wait_for("return window.drags.some((d) => d.type === 'moved')")
        xdotool("mouseup", 1)
        drags = self.driver.wait_for("return window.drags.some((d) => d.type === 'dropped') && window.drags")
        dropped = drags[-1]
        self.assertEqual(dropped["type"], "dropped")
        self.assertEqual(dropped["paths"], self.files)
        self.assertEqual(dropped["position"], {"x": 400, "y": 250})
        # Entered once, moved, dropped: no leave reported for the drop.
        types = [drag["type"] for drag in drags]
        self.assertEqual(types[0], "entered")
        self.assertEqual(set(types[1:-1]), {"moved"})
        # The page was not replaced by the file, now or a moment later.
        time.sleep(1)
        self.assertEqual(self.types(), types)
        self.assertEqual(self.driver.url(), PAGE)
        self.assertEqual(self.driver.execute("return location.href"), PAGE)
        self.assertEqual(self.driver.execute(GREETING), "Hello, Quillora! Quillora is wired up.")

    def test_a_drag_that_goes_back_out_is_reported_as_left(self):
        self.drag_onto_the_window((600, 400))
        glide(self.on_page(600, 400), self.source_point)
        self.driver.wait_for("return window.drags.some((d) => d.type === 'left')")
        xdotool("mouseup", 1)
        time.sleep(0.5)
        types = self.types()
        self.assertEqual((types[0], types[-1]), ("entered", "left"))
        self.assertNotIn("dropped", types)
        self.assertEqual(self.driver.url(), PAGE)

    def test_only_addresses_without_a_host_or_on_localhost_are_dropped_files(self):
        # The same folder named on another machine: a path that exists here is still not it.
        elsewhere = ["file://otherhost/dir/plain.jpg", "file://otherhost" + pathlib.Path(self.files[0]).as_uri()[7:]]
        on_localhost = "file://LOCALHOST" + pathlib.Path(self.files[1]).as_uri()[7:]
        _, point = self.other_source([self.files[0], *elsewhere, on_localhost])
        entered = self.drag_onto_the_window((500, 300), point)
        self.assertEqual(entered[0]["paths"], self.files)
        xdotool("mouseup", 1)
        dropped = self.driver.wait_for("return window.drags.find((d) => d.type === 'dropped')")
        self.assertEqual(dropped["paths"], self.files)
        self.assert_the_page_stayed()

    def test_a_drag_of_files_on_another_machine_is_refused(self):
        source, point = self.other_source(
            ["file://otherhost/dir/plain.jpg", "file://otherhost" + pathlib.Path(self.files[0]).as_uri()[7:]])
        self.press_and_glide(point, (500, 300))
        glide(self.on_page(500, 300), self.on_page(400, 250), steps=4)
        xdotool("mouseup", 1)
        ready, _, _ = select.select([source.stdout], [], [], 10)
        self.assertTrue(ready, "the drag did not end")
        self.assertEqual(source.stdout.readline().strip(), "ended")
        time.sleep(0.5)
        self.assertEqual(self.types(), [])
        self.assert_the_page_stayed()

    def test_a_drag_inside_the_page_stays_with_the_page(self):
        self.driver.execute("""
            const make = (id, top, text) => {
              const box = document.createElement('div');
              box.id = id;
              box.textContent = text;
              box.style.cssText = `position: fixed; left: 100px; top: ${top}px; width: 200px; height: 80px;
                                   background: #ddd;`;
              document.body.append(box);
              return box;
            };
            const card = make('card', 100, 'card');
            card.draggable = true;
            card.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', 'the card'));
            const zone = make('zone', 400, 'zone');
            window.inPage = [];
            zone.addEventListener('dragover', (e) => e.preventDefault());
            zone.addEventListener('drop', (e) => {
              e.preventDefault();
              window.inPage.push(e.dataTransfer.getData('text/plain'));
            });
        """)
        try:
            start = self.on_page(200, 140)
            xdotool("mousemove", *start)
            xdotool("mousedown", 1)
            glide(start, self.on_page(200, 440))
            time.sleep(0.3)
            xdotool("mousemove", *self.on_page(205, 445))
            xdotool("mouseup", 1)
            self.assertEqual(self.driver.wait_for("return window.inPage.length > 0 && window.inPage"), ["the card"])
            self.assertEqual(self.types(), [])
        finally:
            self.driver.execute("document.getElementById('card').remove(); document.getElementById('zone').remove();")


if __name__ == "__main__":
    require_display()
    BINARY, argv = binary_from_args(sys.argv)
    unittest.main(argv=argv, verbosity=2)
