// The page's side of the host bridge: named commands, event channels and service commands.
//
//   invoke(cmd, args = {})          → Promise of the answer's JSON value; rejected with the
//                                     failure value (a sentence) when the host refuses or fails
//   new Channel(onmessage)          → pass it inside the arguments; the host's messages on it
//                                     reach onmessage in the order sent
//   invokeService(service, cmd, args) → invoke('plugin:<service>|<cmd>', args)
//
// Calls travel through the web view's message handler with the session token of this page
// load, or, without a token or handler, as a POST to ipc://localhost/<command>. The host
// pushes large answers, the first elements of long list answers, and channel messages into
// this page ahead of their reply.

const IPC = 'ipc://localhost/';
const CHANNEL_PREFIX = '__CHANNEL__:';

const channels = new Map(); // channel id → { channel, calls in flight that carry it }
const pushed = new Map();   // pushed answer id → { ok, value }
const ahead = new Map();    // pushed answer id → the elements of its list that came ahead of it
const waiting = new Map();  // this page's id of a call in flight → { resolve, reject }
let nextChannel = 1;
let nextCall = 1;
let token = null;
let prefix = null; // the start of every message: the token, then the command
let carrying = null; // the channels met while the arguments of one call are written

// The web view's message handler (absent outside the application's web view).
const messages = window.webkit?.messageHandlers?.quillora;

// The host hands this page load its session token over ipc, only to a page of its own.
const session = (async () => {
  try {
    const response = await fetch(IPC + '__session', { method: 'POST' });
    if (response.ok) {
      token = JSON.parse(await response.text());
      prefix = `{"t":${JSON.stringify(token)},"c":`;
    }
  } catch {
    // Not the host's own page: calls go over ipc, where the host refuses them.
  }
})();

// Puts each long string where its place ([index of the value, keys and indices…]) says.
function place(values, places, strings) {
  places.forEach((path, n) => {
    let into = values;
    for (let step = 0; step < path.length - 1; step++) into = into[path[step]];
    into[path[path.length - 1]] = strings[n];
  });
}

// heads: "a<id>" answer, "e<id>" failure, "p<id>" element of answer <id> ahead of it,
// "m<channel>" message, comma-separated; values: a JSON array of the values in the same order,
// with the long strings taken apart: `places` (JSON, empty when there are none) says where each
// of `strings` goes.
function deliver(heads, values, places, strings) {
  const parsed = JSON.parse(values);
  if (places) place(parsed, JSON.parse(places), strings);
  heads.split(',').forEach((head, i) => {
    const kind = head[0];
    const id = head.slice(1);
    if (kind === 'p') {
      const list = ahead.get(id);
      if (list) list.push(parsed[i]);
      else ahead.set(id, [parsed[i]]);
      return;
    }
    if (kind !== 'm') {
      const call = waiting.get(id);
      if (!call) {
        pushed.set(id, { ok: kind === 'a', value: parsed[i] });
        return;
      }
      // An answer pushed under the call's own id settles the call here and now, so that the
      // caller has it before anything else (a reload among them) can happen in this page.
      waiting.delete(id);
      const elements = ahead.get(id);
      ahead.delete(id);
      if (kind === 'a') call.resolve(elements ? elements.concat(parsed[i]) : parsed[i]);
      else call.reject(parsed[i]);
      return;
    }
    const entry = channels.get(Number(id));
    if (!entry) return;
    try {
      entry.channel.onmessage(parsed[i]);
    } catch (error) {
      (globalThis.reportError ?? console.error)(error);
    }
  });
}

Object.defineProperty(window, '__quillora', {
  value: Object.freeze({
    get token() {
      return token;
    },
    deliver,
  }),
});

export class Channel {
  #id = nextChannel++;
  onmessage = () => {};

  constructor(onmessage) {
    if (onmessage) this.onmessage = onmessage;
  }

  get id() {
    return this.#id;
  }

  toJSON() {
    carrying?.push(this);
    return CHANNEL_PREFIX + this.#id;
  }
}

// The arguments as JSON text; the channels inside are kept reachable while the call runs.
function encode(args, carried) {
  carrying = carried;
  try {
    return JSON.stringify(args);
  } finally {
    carrying = null;
  }
}

function hold(carried) {
  for (const channel of carried) {
    const entry = channels.get(channel.id);
    if (entry) entry.calls++;
    else channels.set(channel.id, { channel, calls: 1 });
  }
}

function release(carried) {
  for (const channel of carried) {
    const entry = channels.get(channel.id);
    if (entry && --entry.calls === 0) channels.delete(channel.id);
  }
}

function takePushed(id) {
  if (id[0] === 'c' && !waiting.has(id)) return undefined; // settled when it was pushed
  const answer = pushed.get(id);
  const elements = ahead.get(id);
  pushed.delete(id);
  ahead.delete(id);
  if (!answer) throw 'The answer was lost on its way to the page.';
  if (!answer.ok) throw answer.value;
  // A list answer whose first elements came ahead: the answer is the rest of the list.
  return elements ? elements.concat(answer.value) : answer.value;
}

// The handler's reply is the answer's JSON text, parsed here so that its keys keep the order in
// which the host wrote them; anything else comes as an error whose message is "1" + the
// failure's JSON text, or "2" + the id of an answer pushed ahead.
function fromError(error) {
  const reply = String(error?.message ?? error);
  if (reply[0] === '2') return takePushed(reply.slice(1));
  if (reply[0] === '1') throw JSON.parse(reply.slice(1));
  throw reply;
}

// A call under this page's own id: settled by its reply (`parse` reads a reply, `refused` a
// rejection), or, when its answer is pushed under that id, by the push itself (which comes
// first).
function call(send, parse, refused) {
  const id = `c${nextCall++}`;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    const settle = (read, reply) => {
      waiting.delete(id);
      try {
        resolve(read(reply));
      } catch (failure) {
        reject(failure);
      }
    };
    send(id).then((reply) => settle(parse, reply), (error) => settle(refused, error));
  });
}

function throughHandler(cmd, body) {
  return call((id) => messages.postMessage(`${prefix}${JSON.stringify(cmd)},"i":"${id}","a":${body}}`),
    JSON.parse, fromError);
}

function throughIpc(cmd, body) {
  return call((id) => fetchIpc(cmd, id, body), (value) => value, (failure) => { throw failure; });
}

async function fetchIpc(cmd, id, body) {
  let response;
  try {
    response = await fetch(`${IPC}${encodeURIComponent(cmd)}?call=${id}`, { method: 'POST', body });
  } catch (error) {
    throw String(error?.message ?? error);
  }
  const text = await response.text();
  if (response.status === 202) return takePushed(text);
  const value = JSON.parse(text);
  if (!response.ok) throw value;
  return value;
}

function send(cmd, body) {
  if (token !== null && messages) return throughHandler(cmd, body);
  return throughIpc(cmd, body);
}

export function invoke(cmd, args = {}) {
  const carried = [];
  let body;
  try {
    body = encode(args, carried);
  } catch (error) {
    return Promise.reject(String(error?.message ?? error));
  }
  // Until this page load has its session token, calls wait for it.
  const answer = token !== null ? send(cmd, body) : session.then(() => send(cmd, body));
  if (carried.length === 0) return answer;
  hold(carried);
  return answer.finally(() => release(carried));
}

export function invokeService(service, cmd, args = {}) {
  return invoke(`plugin:${service}|${cmd}`, args);
}

// ---- The shell's services --------------------------------------------------------------

// The window's own events: the shell sends 'window-resized' with {width, height} in pixels.
export const WINDOW_RESIZED = 'window-resized';

// Listens to a named event; the promise gives a function that stops listening. The channel
// stays with the page until then.
export async function listen(event, handler) {
  const channel = new Channel((message) => handler(message));
  hold([channel]);
  let eventId;
  try {
    eventId = await invokeService('event', 'listen', { event, handler: channel });
  } catch (failure) {
    release([channel]);
    throw failure;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    try {
      await invokeService('event', 'unlisten', { event, eventId });
    } finally {
      release([channel]);
    }
  };
}

export const emit = (event, payload = null) => invokeService('event', 'emit', { event, payload });
export const emitTo = (target, event, payload = null) =>
  invokeService('event', 'emit_to', { target, event, payload });

// Files dragged onto the window from another application: the shell takes them (a dropped
// file never replaces this page) and sends these events. Payload {paths, position: {x, y}}
// (pixels over the window's content); null for DRAG_LEFT.
export const DRAG_ENTERED = 'window-drag-entered';
export const DRAG_MOVED = 'window-drag-moved';
export const DRAG_DROPPED = 'window-drag-dropped';
export const DRAG_LEFT = 'window-drag-left';

const DRAG_TYPES = [
  [DRAG_ENTERED, 'entered'],
  [DRAG_MOVED, 'moved'],
  [DRAG_DROPPED, 'dropped'],
  [DRAG_LEFT, 'left'],
];

// Listens to all four: handler({type: 'entered'|'moved'|'dropped'|'left', paths, position}).
// The promise gives a function that stops listening.
export async function onDragDrop(handler) {
  const stops = [];
  const stopAll = async () => {
    await Promise.all(stops.map((stop) => stop()));
  };
  try {
    for (const [event, type] of DRAG_TYPES) {
      stops.push(
        await listen(event, ({ payload }) => handler({ type, paths: payload?.paths ?? [], position: payload?.position ?? null })),
      );
    }
  } catch (failure) {
    await stopAll();
    throw failure;
  }
  return stopAll;
}

const windowCall = (cmd, args = {}) => invokeService('window', cmd, args);

// The window `main`. Sizes given to setSize are logical points; sizes and positions read
// back are pixels.
export const appWindow = Object.freeze({
  unmaximize: () => windowCall('unmaximize'),
  minimize: () => windowCall('minimize'),
  toggleMaximize: () => windowCall('toggle_maximize'),
  close: () => windowCall('close'),
  center: () => windowCall('center'),
  startDragging: () => windowCall('start_dragging'),
  setMaximizable: (value) => windowCall('set_maximizable', { value }),
  setResizable: (value) => windowCall('set_resizable', { value }),
  setSize: (width, height) => windowCall('set_size', { value: { width, height } }),
  isMaximized: () => windowCall('is_maximized'),
  isResizable: () => windowCall('is_resizable'),
  isMaximizable: () => windowCall('is_maximizable'),
  innerSize: () => windowCall('inner_size'),
  outerSize: () => windowCall('outer_size'),
  innerPosition: () => windowCall('inner_position'),
  outerPosition: () => windowCall('outer_position'),
  scaleFactor: () => windowCall('scale_factor'),
  title: () => windowCall('title'),
  theme: () => windowCall('theme'),
  onResized: (handler) => listen(WINDOW_RESIZED, (message) => handler(message.payload)),
});

// The sign-in page's small fixed window, and the way back to the ordinary one.
export async function lockForSignIn() {
  await appWindow.unmaximize();
  await appWindow.setMaximizable(false);
  await appWindow.setResizable(false);
  await appWindow.setSize(960, 640);
  await appWindow.center();
}

export async function unlockAfterSignIn() {
  await appWindow.setSize(1100, 720);
  await appWindow.setResizable(true);
  await appWindow.setMaximizable(true);
  await appWindow.center();
}

export const printPage = () => invokeService('webview', 'print');

// HTTP through the host (for the addresses that the host's scope admits). `body` is a text
// or bytes; the answer is {status, statusText, headers, url, body: Uint8Array}.
function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export async function hostFetch(url, { method = 'GET', headers = {}, body = null } = {}) {
  const data =
    body === null ? null : toBase64(typeof body === 'string' ? new TextEncoder().encode(body) : new Uint8Array(body));
  const rid = await invokeService('http', 'fetch', {
    clientConfig: { method, url, headers: Object.entries(headers), data },
  });
  let head;
  try {
    head = await invokeService('http', 'fetch_send', { rid });
  } catch (failure) {
    await invokeService('http', 'fetch_cancel', { rid }).catch(() => {});
    throw failure;
  }
  const chunks = [];
  let length = 0;
  for (;;) {
    const part = await invokeService('http', 'fetch_read_body', { rid });
    if (part.done) break;
    const bytes = fromBase64(part.data);
    chunks.push(bytes);
    length += bytes.length;
  }
  const all = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    all.set(chunk, at);
    at += chunk.length;
  }
  return { ...head, body: all };
}

export const cancelHostFetch = (rid) => invokeService('http', 'fetch_cancel', { rid });

// The updater: check gives the newer version's facts or null; downloadAndInstall reports
// {kind: 'started'|'progress'|'finished', …} to onEvent.
export const checkForUpdate = () => invokeService('updater', 'check');
export const downloadAndInstall = (onEvent = () => {}) =>
  invokeService('updater', 'download_and_install', { onEvent: new Channel(onEvent) });
export const downloadUpdate = (onEvent = () => {}) =>
  invokeService('updater', 'download', { onEvent: new Channel(onEvent) });
export const installUpdate = () => invokeService('updater', 'install');

export const restartApp = () => invokeService('process', 'restart');
export const exitApp = (code = 0) => invokeService('process', 'exit', { code });
