// Drives the host's bridge benchmark: every figure is measured on the host side, from the
// arrival times of these calls.
import { invoke, Channel } from '/assets/bridge.js';

const TINY = 5000;
const LARGE = 30;

async function ipcGreet() {
  const response = await fetch('ipc://localhost/greet', { method: 'POST', body: '{"name":"bench"}' });
  return JSON.parse(await response.text());
}

async function raw() {
  while (!window.webkit?.messageHandlers?.benchraw) await new Promise((done) => setTimeout(done, 10));
  const handler = window.webkit.messageHandlers.benchraw;
  await invoke('bench_phase', { phase: 'raw_tiny' });
  for (let i = 0; i < TINY; i++) await handler.postMessage('tiny');
  await invoke('bench_phase', { phase: 'raw_push' });
  for (let i = 0; i < LARGE; i++) {
    const pushed = new Promise((done) => (window.benchRawPush = (text) => done(text.length)));
    await handler.postMessage('push');
    await pushed;
    await handler.postMessage('pushed');
  }
}

async function run() {
  for (let i = 0; i < 300; i++) await invoke('greet', { name: 'warm' });
  await raw();
  await invoke('bench_phase', { phase: 'tiny' });
  for (let i = 0; i < TINY; i++) await invoke('greet', { name: 'bench' });
  await invoke('bench_phase', { phase: 'tiny_worker' });
  for (let i = 0; i < TINY; i++) await invoke('bench_echo', {});
  await invoke('bench_phase', { phase: 'tiny_ipc' });
  for (let i = 0; i < TINY; i++) await ipcGreet();
  await invoke('bench_phase', { phase: 'large_answer' });
  for (let i = 0; i < LARGE; i++) {
    const answer = await invoke('bench_large', {});
    await invoke('bench_mark', { length: answer.length });
  }
  await invoke('bench_phase', { phase: 'large_message' });
  for (let i = 0; i < LARGE; i++) {
    let acked;
    const ack = new Promise((done) => (acked = done));
    const channel = new Channel((message) => acked(invoke('bench_mark', { length: message.length })));
    await invoke('bench_message', { onEvent: channel });
    await ack;
  }
  await invoke('bench_phase', { phase: 'done' });
}

run();
