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
// pushes large answers and channel messages into this page ahead of their reply.

const IPC = 'ipc://localhost/';
const CHANNEL_PREFIX = '__CHANNEL__:';

const channels = new Map(); // channel id → { channel, calls in flight that carry it }
const pushed = new Map();   // pushed answer id → { ok, value }
let nextChannel = 1;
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

// heads: "a<id>" answer, "e<id>" failure, "m<channel>" message, comma-separated; values: a
// JSON array of the values in the same order.
function deliver(heads, values) {
  const parsed = JSON.parse(values);
  heads.split(',').forEach((head, i) => {
    const kind = head[0];
    const id = head.slice(1);
    if (kind !== 'm') {
      pushed.set(id, { ok: kind === 'a', value: parsed[i] });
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
  const answer = pushed.get(id);
  if (!answer) throw 'The answer was lost on its way to the page.';
  pushed.delete(id);
  if (!answer.ok) throw answer.value;
  return answer.value;
}

function fromReply(reply) {
  const outcome = reply[0];
  const rest = reply.slice(1);
  if (outcome === '2') return takePushed(rest);
  const value = JSON.parse(rest);
  if (outcome !== '0') throw value;
  return value;
}

function throughHandler(cmd, body) {
  return messages.postMessage(`${prefix}${JSON.stringify(cmd)},"a":${body}}`).then(fromReply);
}

async function throughIpc(cmd, body) {
  let response;
  try {
    response = await fetch(IPC + encodeURIComponent(cmd), { method: 'POST', body });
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
