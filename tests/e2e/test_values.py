"""End to end: values between the host and the page. Answers reach the page as the host wrote
them (keys in the written order), numbers that no double holds are refused, and both doors
read the same arguments alike."""

import base64
import json
import os
import shutil
import tempfile
import time

from webdriver import WindowSuite, run_suite

BRIDGE = "const {invoke, listen} = await import('/assets/bridge.js');"

CALLS = 20

# Calls with arguments given as raw JSON text, through each door: the message handler with the
# page load's session token, and the ipc scheme. Each answers {ok, text}: the reply (the
# answer's JSON text) or the rejection's text (the handler's "1" + failure JSON; ipc's body).
RAW_DOORS = """
const viaHandler = (command, argsText) => window.webkit.messageHandlers.quillora
  .postMessage(`{"t":${JSON.stringify(window.__quillora.token)},"c":${JSON.stringify(command)},"a":${argsText}}`)
  .then((reply) => ({ok: true, text: reply}), (error) => ({ok: false, text: error.message}));
const viaIpc = async (command, argsText) => {
  const response = await fetch('ipc://localhost/' + encodeURIComponent(command), {method: 'POST', body: argsText});
  return {ok: response.status === 200, text: await response.text()};
};
"""

# Both doors alike: the handler's failures come as "1" + the failure's JSON, ipc's as the body.
def door_outcomes(handler, ipc):
    def failure(outcome, prefix):
        return outcome["text"][len(prefix):] if outcome["text"].startswith(prefix) else outcome["text"]
    return {"handler": (handler["ok"], handler["text"] if handler["ok"] else failure(handler, "1")),
            "ipc": (ipc["ok"], ipc["text"])}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class Values(WindowSuite):
    script_timeout_ms = 120000

    def call(self, script, *args):
        return self.driver.execute_async(BRIDGE + script, *args, timeout=180)

    def test_answers_reach_the_page_as_the_host_wrote_them(self):
        # The ipc door's response is the host's text; the same answer through invoke, made into
        # text again in the page, must read the same, keys in the same order, call after call.
        cases = [("scanner_list", "SANE_CONFIG_DIR", lambda answer: answer["devices"]),
                 ("print_printers", "CUPS_SERVER", lambda answer: answer)]
        for command, fixture, records in cases:
            with self.subTest(command=command):
                if not os.environ.get(fixture):
                    self.skipTest(f"{fixture} is not set: no test scanner or print server to answer")
                calls = self.call("""
                    const [command, times] = arguments;
                    const calls = [];
                    for (let i = 0; i < times; i++) {
                      const response = await fetch('ipc://localhost/' + command, {method: 'POST', body: '{}'});
                      const host = await response.text();
                      calls.push({status: response.status, host, page: JSON.stringify(await invoke(command))});
                    }
                    return calls;
                """, command, CALLS)
                self.assertEqual(len(calls), CALLS)
                self.assertTrue(records(json.loads(calls[0]["host"])), "an answer with records")
                for call in calls:
                    self.assertEqual(call["status"], 200)
                    self.assertEqual(call["page"], call["host"])

    def test_pushed_records_reach_the_page_as_the_host_wrote_them(self):
        # Files of a folder_take go to the page one by one ahead of the answer; listeners get
        # their events as channel messages.
        folder = tempfile.mkdtemp(prefix="quillora-e2e-values-")
        try:
            written = []
            settled = time.time() - 60
            for i in range(CALLS):
                name = f"scan-{i:02}.jpg"
                data = os.urandom(100 + i)
                path = os.path.join(folder, name)
                with open(path, "wb") as file:
                    file.write(data)
                os.utime(path, (settled + i, settled + i))
                written.append(compact({"name": name, "contentType": "image/jpeg",
                                        "data": base64.b64encode(data).decode()}))
            taken = self.call("""
                return (await invoke('folder_take', {folder: arguments[0]})).map((file) => JSON.stringify(file));
            """, folder)
            self.assertEqual(taken, written)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

        messages = self.call("""
            const got = [];
            const stop = await listen('values-in-order', (message) => got.push(message));
            for (let i = 0; i < arguments[0]; i++) {
              await invoke('plugin:event|emit', {event: 'values-in-order',
                                                  payload: {zeta: i, alpha: {b: true, a: null}}});
            }
            await stop();
            return got.map((message) => JSON.stringify(message));
        """, CALLS)
        self.assertEqual(len(messages), CALLS)
        for i, text in enumerate(messages):  # the host writes an event as {"event", "id", "payload"}
            self.assertRegex(text, r'^\{"event":"values-in-order","id":\d+,"payload":\{"zeta":%d,'
                                   r'"alpha":\{"b":true,"a":null\}\}\}$' % i)

    def test_numbers_beyond_a_double_are_refused_and_zeros_with_any_exponent_read_as_zero(self):
        cases = [  # command, arguments as JSON text, the outcome, what a listener receives
            ("plugin:event|emit", '{"event":"numbers","payload":[0e400,-0e400,0.000e99999,1e-400]}',
             (True, "null"), ["[0,0,0,0]"]),
            ("plugin:event|emit", '{"event":"numbers","payload":1e400}',
             (False, '"invalid args `payload` for command `plugin:event|emit`: number out of range"'), []),
            ("plugin:event|emit", '{"event":"numbers","payload":{"x":[1,-1e400]}}',
             (False, '"invalid args `payload` for command `plugin:event|emit`: number out of range"'), []),
            ("greet", '{"name":"Ada","unread":1E+400}',
             (False, '"invalid args `unread` for command `greet`: number out of range"'), None),
            ("greet", '{"name":"Ada","unread":0e400}', (True, '"Hello, Ada! Quillora is wired up."'), None),
        ]
        for command, args_text, outcome, heard in cases:
            with self.subTest(command=command, args=args_text):
                got = self.call(RAW_DOORS + """
                    const [command, argsText] = arguments;
                    const heard = [];
                    const stop = await listen('numbers', (message) => heard.push(JSON.stringify(message.payload)));
                    const handler = await viaHandler(command, argsText);
                    const ipc = await viaIpc(command, argsText);
                    // An event that follows: whatever the calls sent has arrived before it.
                    await invoke('plugin:event|emit', {event: 'numbers', payload: 'end'});
                    await stop();
                    return {handler, ipc, heard};
                """, command, args_text)
                self.assertEqual(door_outcomes(got["handler"], got["ipc"]), {"handler": outcome, "ipc": outcome})
                if heard is not None:
                    self.assertEqual(got["heard"], heard * 2 + ['"end"'])

    def test_both_doors_read_arguments_nested_equally_deep(self):
        # The arguments object is the first level.
        cases = [
            (2, (True, '"Hello, Ada! Quillora is wired up."')),
            (32, (True, '"Hello, Ada! Quillora is wired up."')),
            (33, None),
        ]
        for levels, outcome in cases:
            with self.subTest(levels=levels):
                deep = "[" * (levels - 1) + "]" * (levels - 1)
                got = self.call(RAW_DOORS + """
                    const argsText = `{"name":"Ada","deep":${arguments[0]}}`;
                    return {handler: await viaHandler('greet', argsText), ipc: await viaIpc('greet', argsText)};
                """, deep)
                if outcome:
                    self.assertEqual(door_outcomes(got["handler"], got["ipc"]), {"handler": outcome, "ipc": outcome})
                else:
                    self.assertEqual(
                        door_outcomes(got["handler"], got["ipc"]),
                        {"handler": (False, '"The call could not be read: it must name a command and give one '
                                            'arguments object."'),
                         "ipc": (False, '"The call could not be read: its arguments must be one JSON object."')})


if __name__ == "__main__":
    run_suite()
