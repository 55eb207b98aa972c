// Drives the host's bridge benchmark: every figure is measured on the host side, from the
// arrival times of these calls.
import { invoke, Channel } from '/assets/bridge.js';

const TINY = 5000;
const BLOCKS = 10; // the tiny calls of each kind run in interleaved blocks, so that the machine's
                   // load weighs on every kind alike
const LARGE = 40;

async function ipcGreet() {
  const response = await fetch('ipc://localhost/greet', { method: 'POST', body: '{"name":"bench"}' });
  return JSON.parse(await response.text());
}

async function tiny(handler) {
  const each = TINY / BLOCKS;
  for (let block = 0; block < BLOCKS; block++) {
    await invoke('bench_phase', { phase: 'raw_tiny' });
    for (let i = 0; i < each; i++) await handler.postMessage('tiny');
    await invoke('bench_phase', { phase: 'tiny' });
    for (let i = 0; i < each; i++) await invoke('greet', { name: 'bench' });
    // The same call as a bare message, without the page's module.
    await invoke('bench_phase', { phase: 'raw_greet' });
    const bridge = window.webkit.messageHandlers.quillora;
    const message = `{"t":"${window.__quillora.token}","c":"greet","a":{"name":"bench"}}`;
    for (let i = 0; i < each; i++) await bridge.postMessage(message);
    await invoke('bench_phase', { phase: 'tiny_worker' });
    for (let i = 0; i < each; i++) await invoke('bench_echo', {});
    await invoke('bench_phase', { phase: 'tiny_ipc' });
    for (let i = 0; i < each; i++) await ipcGreet();
  }
}

async function large(handler) {
  const each = LARGE / BLOCKS;
  for (let block = 0; block < BLOCKS; block++) {
    await invoke('bench_phase', { phase: 'raw_push' });
    for (let i = 0; i < each; i++) {
      const pushed = new Promise((done) => (window.benchRawPush = (text) => done(text.length)));
      await handler.postMessage('push');
      await pushed;
      await handler.postMessage('pushed');
    }
    await invoke('bench_phase', { phase: 'large_answer' });
    for (let i = 0; i < each; i++) {
      const answer = await invoke('bench_large', {});
      await invoke('bench_mark', { length: answer.length });
    }
    await invoke('bench_phase', { phase: 'large_message' });
    for (let i = 0; i < each; i++) {
      let acked;
      const ack = new Promise((done) => (acked = done));
      const channel = new Channel((message) => acked(invoke('bench_mark', { length: message.length })));
      await invoke('bench_message', { onEvent: channel });
      await ack;
    }
  }
}

async function run() {
  while (!window.webkit?.messageHandlers?.benchraw) await new Promise((done) => setTimeout(done, 10));
  const handler = window.webkit.messageHandlers.benchraw;
  for (let i = 0; i < 300; i++) await invoke('greet', { name: 'warm' });
  await tiny(handler);
  await large(handler);
  await invoke('bench_phase', { phase: 'done' });
}

run();
