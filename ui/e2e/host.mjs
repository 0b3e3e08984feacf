// Starts one vexlo-testhost with its own data folder and home, and waits for
// its line "vexlo-testhost listening on http://127.0.0.1:PORT token=TOKEN".

import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

const READY = /vexlo-testhost listening on (http:\/\/127\.0\.0\.1:\d+) token=(\S+)/;
const START_LIMIT_MS = 30_000;

export async function startHost(binary, work, args = []) {
  const data = path.join(work, 'data');
  const home = path.join(work, 'home');
  mkdirSync(data, { recursive: true });
  mkdirSync(home, { recursive: true });
  const [cmd, ...pre] = binary.split(' ');
  const child = spawn(cmd, [...pre, ...args], {
    env: { ...process.env, XDG_DATA_HOME: data, HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`vexlo-testhost did not start in time:\n${output}`)), START_LIMIT_MS);
    const onData = (chunk) => {
      output += chunk;
      const m = READY.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], token: m[2] });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (c) => (output += c));
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`vexlo-testhost exited with ${code}:\n${output}`));
    });
  });
  const { url, token } = await ready;

  async function post(name, args = {}) {
    const res = await fetch(`${url}/ipc/${name}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Vexlo-Token': token },
      body: JSON.stringify(args),
    });
    const text = await res.text();
    return { status: res.status, text };
  }

  return {
    url,
    token,
    output: () => output,
    /** Resolves with { code, signal } once the host has ended. */
    exited,
    /** Calls a command; resolves with the reply, rejects with the error text. */
    async call(name, args = {}) {
      const r = await post(name, args);
      if (r.status !== 200) throw new Error(`${name}: ${r.status} ${r.text}`);
      return r.text === '' ? null : JSON.parse(r.text);
    },
    /** The status and body of a call, whatever they are. */
    post,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await new Promise((resolve) => {
        const t = setTimeout(() => {
          child.kill('SIGKILL');
          resolve();
        }, 5000);
        child.once('exit', () => {
          clearTimeout(t);
          resolve();
        });
      });
    },
  };
}
