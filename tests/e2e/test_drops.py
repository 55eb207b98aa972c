"""End to end: files dragged onto the window from another application (a second X client
offering text/uri-list, driven with the pointer through xdotool) never replace the
application's page; the page hears of the drag through the event service. A drag inside the
page stays the page's own."""

import os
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
        corner = (int(root["Width"]) - 220, int(root["Height"]) - 220)
        cls.source_point = (corner[0] + 100, corner[1] + 100)
        # The test program beside the application's.
        source = os.path.join(os.path.dirname(BINARY), "quillora_drag_source")
        cls.source = subprocess.Popen([source, *map(str, corner), *cls.files], stdout=subprocess.PIPE, text=True)
        assert cls.source.stdout.readline().strip() == "ready"

    @classmethod
    def tearDownClass(cls):
        cls.source.terminate()
        cls.source.wait()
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

    def drag_onto_the_window(self, to):
        """Presses on the other application's window and moves onto the page at `to`, until
        the page has heard of the drag."""
        xdotool("mousemove", *self.source_point)
        xdotool("mousedown", 1)
        glide(self.source_point, self.on_page(*to))
        return self.driver.wait_for("return window.drags.length > 0 && window.drags")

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
