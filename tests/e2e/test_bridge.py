"""End to end: calls from the page reach the host through the real web view, and calls from
any other page or frame are refused before a command runs."""

import base64
import hashlib
import http.server
import os
import shutil
import tempfile
import threading
import time

from webdriver import ScriptFailed, WindowSuite, run_suite

BRIDGE = "const {invoke, invokeService, Channel} = await import('/assets/bridge.js');"
ACL = "Command {} not allowed by ACL"


class OutsidePage(http.server.BaseHTTPRequestHandler):
    """A page that is not one of the application's own, on loopback; /to-the-application
    redirects to the application's page, which WebKit refuses to follow."""

    def do_GET(self):
        if self.path == "/to-the-application":
            self.send_response(302)
            self.send_header("Location", "quillora://localhost/index.html")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b"<!doctype html><title>outside</title><p>outside</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# Calls as a foreign script would make them, through both doors, without the page's module.
# The first index at which a text is not the repeating digits "0123456789", or -1.
FIRST_WRONG_DIGIT = """
const firstWrongDigit = (text) => {
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) !== 48 + (i % 10)) return i;
  return -1;
};
"""

# A summary of folder_take's files as the page has them: name, type, and the SHA-256 of the
# decoded bytes.
FILE_SUMMARY = """
const summary = async (files) => Promise.all(files.map(async (file) => {
  const bytes = Uint8Array.from(atob(file.data), (c) => c.charCodeAt(0));
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return {name: file.name, contentType: file.contentType,
          sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')};
}));
"""

RAW_CALLS = """
const ipc = async (path, body) => {
  try {
    const response = await fetch('ipc://localhost/' + encodeURIComponent(path), {method: 'POST', body});
    return {status: response.status, text: await response.text()};
  } catch (error) {
    return {status: 0, text: String(error)};
  }
};
const handler = window.webkit?.messageHandlers?.quillora;
const message = handler
  ? await handler.postMessage(JSON.stringify({t: 'guessed', c: 'test_count', a: {}})).catch((e) => e.message)
  : null;
return {
  session: await ipc('__session', ''),
  count: await ipc('test_count', '{}'),
  greet: await ipc('greet', '{"name":"x"}'),
  message,
};
"""


class Bridge(WindowSuite):
    def call(self, script, *args):
        return self.driver.execute_async(BRIDGE + script, *args)

    def rejection(self, script, *args):
        with self.assertRaises(ScriptFailed) as failed:
            self.call(script, *args)
        return failed.exception.value

    def test_greet_is_answered(self):
        self.assertEqual(self.call("return await invoke('greet', {name: 'Ada'});"),
                         "Hello, Ada! Quillora is wired up.")

    def test_a_command_reaches_the_web_view_on_the_main_thread(self):
        self.assertEqual(self.call("return await invoke('test_view');"),
                         {"view": True, "mainThread": True, "uri": "quillora://localhost/index.html"})

    def test_argument_failures_unknown_commands_and_unanswered_calls_are_rejected(self):
        cases = [
            ("greet", {}, "invalid args `name` for command `greet`: command greet missing required key name"),
            ("no_such_command", {}, "Command no_such_command not found"),
            ("Greet", {"name": "Ada"}, "Command Greet not found"),
            ("greet ", {"name": "Ada"}, "Command greet  not found"),
            ("test_drop", {}, "The command test_drop ended without an answer."),
        ]
        for command, args, text in cases:
            with self.subTest(command=command):
                self.assertEqual(self.rejection("return await invoke(arguments[0], arguments[1]);", command, args),
                                 text)

    def test_service_call_is_refused_with_the_acl_text(self):
        for service, command in [("dialog", "open"), ("window", "set_title")]:
            with self.subTest(command=command):
                self.assertEqual(
                    self.rejection("return await invokeService(arguments[0], arguments[1], {});", service, command),
                    ACL.format(f"plugin:{service}|{command}"))

    def test_channel_delivers_fifty_messages_in_order_the_last_of_3_mb(self):
        summary = self.call("""
            const got = [];
            const channel = new Channel((message) => got.push(message));
            const answer = await invoke('test_stream', {onEvent: channel, count: 50, lastSize: 3000000, gapMs: 0});
            const last = got.at(-1)?.data ?? '';
            return {answer, received: got.length, order: got.map((m) => m.index),
                    lastLength: last.length, lastDigits: /^(0123456789)+$/.test(last)};
        """)
        self.assertEqual(summary["answer"], 50)
        # Every message arrived before the answer, in the order sent.
        self.assertEqual(summary["received"], 50)
        self.assertEqual(summary["order"], list(range(50)))
        self.assertEqual(summary["lastLength"], 3000000)
        self.assertTrue(summary["lastDigits"])

    def test_large_answer_arrives_whole(self):
        summary = self.call("""
            const answer = await invoke('test_blob', {size: 3000000});
            return {length: answer.length, digits: /^(0123456789)+$/.test(answer)};
        """)
        self.assertEqual(summary, {"length": 3000000, "digits": True})

    def test_a_100_mb_answer_arrives_whole(self):
        summary = self.call(FIRST_WRONG_DIGIT + """
            const answer = await invoke('test_blob', {size: 100000000});
            return {length: answer.length, firstWrong: firstWrongDigit(answer)};
        """)
        self.assertEqual(summary, {"length": 100000000, "firstWrong": -1})

    def test_a_list_answer_made_element_by_element_arrives_whole(self):
        # Its elements go to the page one by one ahead of the answer, beside other calls' answers.
        outcome = self.call(FIRST_WRONG_DIGIT + """
            const check = (list) => list.map((e) => [e.index, e.data.length, firstWrongDigit(e.data)]);
            const [large, small, empty, blob] = await Promise.all([
              invoke('test_list', {count: 6, size: 3000000, fail: false}),
              invoke('test_list', {count: 3, size: 10, fail: false}),
              invoke('test_list', {count: 0, size: 0, fail: false}),
              invoke('test_blob', {size: 200000}),
            ]);
            return {large: check(large), small: check(small), empty, blob: blob.length};
        """)
        self.assertEqual(outcome, {"large": [[i, 3000000, -1] for i in range(6)],
                                   "small": [[i, 10, -1] for i in range(3)], "empty": [], "blob": 200000})

    def test_a_failed_list_answer_rejects_and_leaves_nothing_behind(self):
        self.assertEqual(self.rejection("return await invoke('test_list', {count: 3, size: 100000, fail: true});"),
                         "The list failed.")
        self.assertEqual(self.call("""
            const list = await invoke('test_list', {count: 2, size: 10, fail: false});
            return list.map((e) => e.index);
        """), [0, 1])

    def test_lone_surrogates_in_text_arguments_read_as_replacement_characters(self):
        # JSON.stringify writes half a surrogate pair as an escape; the call still runs, by
        # either door, also with such a half in a key that the command does not read.
        cases = [  # the name as JSON text, and as the host reads it
            (r'"\ud800"', "\ufffd"),
            (r'"\udc00"', "\ufffd"),
            (r'"a\ud800"', "a\ufffd"),
            (r'"\udc00\ud800"', "\ufffd\ufffd"),
            (r'"\ud800\ud800\udc00"', "\ufffd\U00010000"),
            (r'"\ud83d\ude00"', "\U0001F600"),
            (r'"\\ud800"', r"\ud800"),  # an escaped backslash, then the letters "ud800"
        ]
        for name_json, read in cases:
            with self.subTest(name=name_json):
                outcome = self.call("""
                    const name = JSON.parse(arguments[0]);
                    const byHandler = await invoke('greet', {name, [JSON.parse('"\\udbff"')]: 1});
                    const response = await fetch('ipc://localhost/greet',
                                                 {method: 'POST', body: JSON.stringify({name})});
                    return {byHandler, byIpc: JSON.parse(await response.text())};
                """, name_json)
                greeting = f"Hello, {read}! Quillora is wired up."
                self.assertEqual(outcome, {"byHandler": greeting, "byIpc": greeting})

    def test_folder_take_hands_the_page_every_file(self):
        folder = tempfile.mkdtemp(prefix="quillora-e2e-scans-")
        try:
            expected = []
            settled = time.time() - 60
            for i, size in enumerate([2_000_000, 10, 3_100_000, 70_000, 1_500_000]):
                name = f"scan-{i}.{'png' if i == 3 else 'jpg'}"
                data = os.urandom(size)
                with open(os.path.join(folder, name), "wb") as file:
                    file.write(data)
                os.utime(os.path.join(folder, name), (settled + i, settled + i))
                expected.append({"name": name, "contentType": "image/png" if i == 3 else "image/jpeg",
                                 "sha256": hashlib.sha256(data).hexdigest()})
            by_handler = self.call(FILE_SUMMARY + """
                return await summary(await invoke('folder_take', {folder: arguments[0]}));
            """, folder)
            self.assertEqual(by_handler, expected)
            self.assertEqual(sorted(os.listdir(os.path.join(folder, "Imported"))), sorted(e["name"] for e in expected))
            self.assertEqual(self.call("return await invoke('folder_take', {folder: arguments[0]});", folder), [])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_concurrent_calls_each_get_their_own_answer(self):
        answers = self.call("""
            const sizes = [10, 70000, 5, 200000, 0, 1000];
            const answers = await Promise.all(sizes.map((size) => invoke('test_blob', {size})));
            return answers.map((a) => a.length);
        """)
        self.assertEqual(answers, [10, 70000, 5, 200000, 0, 1000])

    def test_the_ipc_door_answers_the_page_itself(self):
        outcome = self.driver.execute_async("""
            const response = await fetch('ipc://localhost/greet', {method: 'POST', body: '{"name":"Ada"}'});
            return {status: response.status, text: await response.text()};
        """)
        self.assertEqual(outcome, {"status": 200, "text": '"Hello, Ada! Quillora is wired up."'})

    def test_calls_from_a_cross_origin_frame_are_refused_before_any_command_runs(self):
        before = self.call("return await invoke('test_count');")
        frame = self.driver.execute("""
            const frame = document.createElement('iframe');
            frame.sandbox = 'allow-scripts';  // an opaque origin: not the page's own
            frame.srcdoc = '<p>frame</p>';
            document.body.append(frame);
            return frame;
        """)
        self.driver.wait_for("return document.querySelector('iframe')?.contentDocument === null")
        self.driver.switch_to_frame(frame)
        try:
            outcome = self.driver.execute_async(RAW_CALLS)
        finally:
            self.driver.switch_to_top()
            self.driver.execute("document.querySelector('iframe').remove();")
        self.assert_refused(outcome)
        # The frame's test_count never ran: the page's own next call counts one more.
        self.assertEqual(self.call("return await invoke('test_count');"), before + 1)

    def outside_page(self, path, check):
        """Runs the raw calls on a page of a loopback server reached through `path`, after
        `check(driver)`, and returns to the application's page."""
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OutsidePage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            before = self.call("return await invoke('test_count');")
            self.driver.navigate(f"http://127.0.0.1:{server.server_address[1]}{path}")
            check(self.driver)
            outcome = self.driver.execute_async(RAW_CALLS)
            self.driver.navigate("quillora://localhost/index.html")
            self.driver.wait_for("return document.getElementById('greeting')?.textContent")
        finally:
            server.shutdown()
            server.server_close()
        self.assert_refused(outcome)
        self.assertEqual(self.call("return await invoke('test_count');"), before + 1)

    def test_calls_from_a_page_outside_the_embedded_files_are_refused(self):
        self.outside_page("/", lambda driver: None)

    def test_a_page_whose_redirect_to_the_application_was_refused_gets_no_token_and_runs_nothing(self):
        def check(driver):
            # The view reports the application's address over WebKit's own error document.
            driver.wait_for("return document.body?.textContent.includes('Redirection')")
            self.assertEqual(driver.url(), "quillora://localhost/index.html")
            self.assertEqual(driver.execute("return self.origin"), "null")
        self.outside_page("/to-the-application", check)

    def assert_refused(self, outcome):
        # The ipc door answers foreign callers without Access-Control-Allow-Origin: the page
        # cannot even read the refusal, and gets no session token.
        for call in ("session", "count", "greet"):
            self.assertEqual(outcome[call]["status"], 0, call)
            self.assertIn("Load failed", outcome[call]["text"], call)
        # The message handler answers a refusal too (an error whose message starts "1" is a failure).
        self.assertEqual(outcome["message"], f'1"{ACL.format("test_count")}"')

    def test_a_reload_with_calls_pending_harms_nothing(self):
        # Calls of every kind in flight, among them a 100 MB answer and a long list answer whose
        # elements are on their way to the page, when the page goes.
        self.driver.execute_async("""
            fetch('ipc://localhost/test_sleep', {method: 'POST', body: '{"ms":300}'});
            fetch('ipc://localhost/test_blob', {method: 'POST', body: '{"size":2000000}'});
            const {invoke, Channel} = await import('/assets/bridge.js');
            invoke('test_sleep', {ms: 300});
            invoke('test_blob', {size: 2000000});
            invoke('test_blob', {size: 100000000});
            invoke('test_list', {count: 20, size: 3000000, fail: false});
            invoke('test_stream', {onEvent: new Channel(), count: 40, lastSize: 1000000, gapMs: 10});
            await new Promise((done) => setTimeout(done, 50));
        """)
        self.driver.refresh()
        self.driver.wait_for("return document.getElementById('greeting')?.textContent")
        self.call("await new Promise((done) => setTimeout(done, 700));")
        # The new page load is served as before, and old answers did not leak into it.
        self.assertEqual(self.call("return await invoke('greet', {name: 'again'});"),
                         "Hello, again! Quillora is wired up.")
        summary = self.call("""
            const got = [];
            const answer = await invoke('test_stream', {onEvent: new Channel((m) => got.push(m.index)), count: 5,
                                                        lastSize: 10, gapMs: 0});
            return {answer, got};
        """)
        self.assertEqual(summary, {"answer": 5, "got": [0, 1, 2, 3, 4]})


if __name__ == "__main__":
    run_suite()
