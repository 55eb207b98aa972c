// Drives the page benchmark. Every figure is measured here, in the page, from the call made to
// the value in hand. The page's clock has 1 ms resolution: the tiny round trip is timed over
// 200 calls at a time, the large rows per call.
import { invoke, Channel } from '/assets/bridge.js';

const now = () => performance.now();
const LARGE = 3 * 1024 * 1024;
const FOLDER_FILES = 40;
const FOLDER_BASE64 = 4 * Math.ceil(2000000 / 3);
const SCAN_PAGES = 10;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}

function check(condition, what) {
  if (!condition) throw new Error(`wrong value: ${what}`);
}

// The longest time the page's event loop went without running a timer, from now until the
// returned function is called.
function watchStalls() {
  let last = now();
  let worst = 0;
  let watching = true;
  const tick = () => {
    const at = now();
    worst = Math.max(worst, at - last);
    last = at;
    if (watching) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return () => {
    watching = false;
    return Math.max(worst, now() - last);
  };
}

// Runs every kind `each` times per block, the kinds' order reversed from block to block so
// that none always runs first. `ours` is measured against the fastest of `floors` block by
// block: the row's ratio is the median of the blocks' ratios. With `rounds`, each sample of a
// block is the mean of that many runs, the kinds taking turns run by run, so that a burst of
// load falls on all of them alike.
async function blocks({ count, each = 1, rounds = 1, kinds, ours, floors, before = async () => {} }) {
  const samples = Object.fromEntries(Object.keys(kinds).map((name) => [name, []]));
  const ratios = [];
  const names = Object.keys(kinds);
  for (let block = 0; block < count; block++) {
    const inBlock = Object.fromEntries(names.map((name) => [name, []]));
    for (let i = 0; i < each; i++) {
      const sums = Object.fromEntries(names.map((name) => [name, 0]));
      for (let round = 0; round < rounds; round++) {
        for (const name of (block + round) % 2 ? [...names].reverse() : names) {
          await before(name);
          sums[name] += await kinds[name]();
        }
      }
      for (const name of names) {
        inBlock[name].push(sums[name] / rounds);
        samples[name].push(sums[name] / rounds);
      }
    }
    const floor = Math.min(...floors.map((name) => median(inBlock[name])));
    ratios.push(median(inBlock[ours]) / floor);
  }
  return { kinds: samples, ratios };
}

// Times one call until its value is in hand, then checks the value.
const timed = (call, checkValue) => async () => {
  const start = now();
  const value = await call();
  const end = now();
  checkValue(value);
  return end - start;
};

// Times `call` answered `count` times in a row: ms per call.
const perCall = (count, call) => async () => {
  const start = now();
  for (let i = 0; i < count; i++) await call();
  return (now() - start) / count;
};

// Asks the bare handler to hand over something by script calls; resolves with the arrival
// time once `expected` texts have arrived through window[name].
async function bareDelivery(handler, message, name, expected, checkText) {
  let arrived;
  const all = new Promise((done) => (arrived = done));
  const texts = [];
  window[name] = (text) => {
    texts.push(text);
    if (texts.length === expected) arrived(now());
  };
  const start = now();
  await handler.postMessage(message);
  const end = await all;
  texts.forEach(checkText);
  return end - start;
}

// The bare script call that hands the page the 3 MiB text.
const barePush = (handler) => () =>
  bareDelivery(handler, 'push', 'benchPushed', 1, (text) => check(text.length === LARGE, 'bare push'));

const rows = {
  async tiny(handler) {
    const ipcGreet = async () => {
      const response = await fetch('ipc://localhost/greet', { method: 'POST', body: '{"name":"bench"}' });
      return JSON.parse(await response.text());
    };
    // The floor hands over the same bytes: a message as long as the bridge's, answered with
    // the same greeting.
    const same = JSON.stringify({ t: 'f'.repeat(window.__quillora.token.length), c: 'greet', a: { name: 'bench' } });
    const measured = await blocks({
      count: 40,
      rounds: 8,
      kinds: {
        'floor: bare reply, the same bytes (ms a call)': perCall(40, () => handler.postMessage(same)),
        'floor: bare reply "0" to "tiny" (ms a call)': perCall(40, () => handler.postMessage('tiny')),
        'greet (ms a call)': perCall(40, () => invoke('greet', { name: 'bench' })),
        'answered by a worker task (ms a call)': perCall(40, () => invoke('bench_echo')),
        'greet over the ipc scheme (ms a call)': perCall(40, ipcGreet),
      },
      ours: 'greet (ms a call)',
      floors: ['floor: bare reply, the same bytes (ms a call)'],
    });
    return { title: 'Tiny command round trip', goal: '<= 1.1', ...measured };
  },

  async answer(handler) {
    const measured = await blocks({
      count: 10,
      each: 4,
      kinds: {
        'floor: bare script message reply of 3 MiB': timed(
          () => handler.postMessage('answer'),
          (text) => check(text.length === LARGE, 'bare reply'),
        ),
        'floor: bare script call with 3 MiB': barePush(handler),
        '3 MiB answer': timed(
          () => invoke('bench_large'),
          (answer) => check(answer.length === LARGE, 'answer'),
        ),
      },
      ours: '3 MiB answer',
      floors: ['floor: bare script message reply of 3 MiB', 'floor: bare script call with 3 MiB'],
    });
    return { title: '3 MiB answer', goal: '<= 1.2', ...measured };
  },

  async message(handler) {
    const measured = await blocks({
      count: 10,
      each: 4,
      kinds: {
        'floor: bare script call with 3 MiB': barePush(handler),
        '3 MiB channel message (a scanned page)': async () => {
          let arrived;
          const got = new Promise((done) => (arrived = done));
          const channel = new Channel((message) => arrived([now(), message]));
          const start = now();
          await invoke('bench_message', { onEvent: channel });
          const [end, message] = await got;
          check(message.kind === 'page' && message.data.length === LARGE, 'message');
          return end - start;
        },
      },
      ours: '3 MiB channel message (a scanned page)',
      floors: ['floor: bare script call with 3 MiB'],
    });
    return { title: '3 MiB channel message', goal: '<= 1.2', ...measured };
  },

  async folder(handler, plan) {
    const stalls = { 'longest stall, floor': [], 'longest stall, folder_take': [] };
    const measured = await blocks({
      count: 5,
      each: 1,
      // The files back in the folder, settled, before each round (folder_take moves them).
      before: () => invoke('bench_folder_reset'),
      kinds: {
        'floor: read, encode and hand over the same bytes': async () => {
          const stalled = watchStalls();
          const taken = await bareDelivery(handler, 'folder', 'benchFile', FOLDER_FILES, (text) =>
            check(text.length === FOLDER_BASE64, `bare file of ${text.length}`),
          );
          stalls['longest stall, floor'].push(stalled());
          return taken;
        },
        'folder_take of 40 settled 2 MB JPEG files': async () => {
          const stalled = watchStalls();
          const start = now();
          const files = await invoke('folder_take', { folder: plan.folder });
          const end = now();
          stalls['longest stall, folder_take'].push(stalled());
          check(files.length === FOLDER_FILES, `${files.length} files`);
          files.forEach((file, i) => {
            check(file.name === `scan-${String(i).padStart(2, '0')}.jpg`, file.name);
            check(file.contentType === 'image/jpeg' && file.data.length === FOLDER_BASE64, 'file');
          });
          return end - start;
        },
      },
      ours: 'folder_take of 40 settled 2 MB JPEG files',
      floors: ['floor: read, encode and hand over the same bytes'],
    });
    Object.assign(measured.kinds, stalls);
    return { title: 'folder_take of 40 settled 2 MB JPEG files (111 M characters of Base64)', goal: '<= 1.5', ...measured };
  },

  async scan(handler, plan) {
    const settings = { dpi: 300, color: 'color', paper: 'A4', duplex: false, engine: 'auto' };
    const measured = await blocks({
      count: 3,
      each: 1,
      kinds: {
        'floor: bare scanimage writing the same pages': timed(
          () => handler.postMessage('scan'),
          (pages) => check(pages === String(SCAN_PAGES), `bare scan of ${pages} pages`),
        ),
        'scanner_scan, every page in the page': async () => {
          let pages = 0;
          const channel = new Channel((event) => {
            if (event.kind === 'page' && event.data.length > 0) pages++;
          });
          const start = now();
          const count = await invoke('scanner_scan', {
            device: { id: plan.device, name: 'test' },
            settings,
            onEvent: channel,
          });
          const end = now();
          check(count === SCAN_PAGES && pages === SCAN_PAGES, `scan of ${count} pages, ${pages} delivered`);
          return end - start;
        },
      },
      ours: 'scanner_scan, every page in the page',
      floors: ['floor: bare scanimage writing the same pages'],
    });
    return { title: '10-page colour feeder scan, 300 dpi A4 (SANE test scanner)', goal: 'none (the scanner sets the pace)', ...measured };
  },
};

async function run() {
  while (!window.webkit?.messageHandlers?.benchraw) await new Promise((done) => setTimeout(done, 10));
  const handler = window.webkit.messageHandlers.benchraw;
  for (let i = 0; i < 300; i++) await invoke('greet', { name: 'warm' });
  const plan = await invoke('bench_plan');
  for (const row of plan.rows) {
    await invoke('bench_row', { row });
    const report = await rows[row](handler, plan);
    await invoke('bench_report', { row, unit: 'ms', ...report });
  }
}

run().then(
  () => invoke('bench_done'),
  (failure) => invoke('bench_done', { failure: `${failure}\n${failure?.stack ?? ''}` }),
);
