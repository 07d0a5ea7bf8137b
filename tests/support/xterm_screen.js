#!/usr/bin/env node
// A headless xterm.js terminal for the e2e tests, driven by newline-delimited JSON on stdin:
//
//   {"write": BASE64}        feeds the bytes, as a program's output
//   {"resize": [COLS, ROWS]} resizes (the emulator reflows its buffer as a window would)
//   {"dump": true}           replies {"dump": {"lines", "screen", "wrapped", "cursor", "baseY",
//                            "rows", "cols"}}
//   {"sync": ID}             replies {"synced": ID}
//
// Messages are handled strictly in order: each waits until the writes before it are parsed.
// What the terminal itself answers (cursor position reports and the like) comes out as
// {"reply": BASE64}, to be passed back to the program.
//
//   node xterm_screen.js COLS ROWS
//
// "lines" is the whole buffer, scrollback included, with wrapped rows joined into the logical
// line they continue and trailing blanks trimmed; "screen" is the visible rows as they are, and
// "wrapped" the numbers of those that continue the row above;
// "cursor" is [x, y] on the screen (its buffer row is baseY + y).
'use strict';
const path = require('path');
const readline = require('readline');
const { Terminal } = require(path.join(__dirname, 'node_modules', '@xterm', 'headless'));

const cols = Number(process.argv[2] || 80);
const rows = Number(process.argv[3] || 24);
const term = new Terminal({ cols, rows, scrollback: 50000, allowProposedApi: true });

function send(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

// The emulator's answers; binary ones (mouse reports in X10 form) keep their bytes.
term.onData((data) => send({ reply: Buffer.from(data, 'utf8').toString('base64') }));
term.onBinary((data) => send({ reply: Buffer.from(data, 'latin1').toString('base64') }));

function dump() {
  const buffer = term.buffer.active;
  const lines = [];
  for (let i = 0; i < buffer.length; i++) {
    const line = buffer.getLine(i);
    const next = buffer.getLine(i + 1);
    // A row that wraps on keeps its trailing blanks: they belong inside the logical line.
    const text = line.translateToString(!(next && next.isWrapped));
    if (line.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  const screen = [];
  const wrapped = [];
  for (let y = 0; y < term.rows; y++) {
    const line = buffer.getLine(buffer.baseY + y);
    screen.push(line.translateToString(true));
    if (line.isWrapped) wrapped.push(y);
  }
  return {
    lines: lines.map((l) => l.replace(/\s+$/, '')),
    screen,
    wrapped,
    cursor: [buffer.cursorX, buffer.cursorY],
    baseY: buffer.baseY,
    rows: term.rows,
    cols: term.cols,
  };
}

// Writes are parsed asynchronously: every message waits for the one before it.
let chain = Promise.resolve();
function handle(message) {
  if (message.write !== undefined) {
    const bytes = Buffer.from(message.write, 'base64');
    return new Promise((resolve) => term.write(new Uint8Array(bytes), resolve));
  }
  if (message.resize !== undefined) {
    term.resize(message.resize[0], message.resize[1]);
  } else if (message.dump !== undefined) {
    send({ dump: dump() });
  } else if (message.sync !== undefined) {
    send({ synced: message.sync });
  } else {
    send({ error: `unknown message ${JSON.stringify(message)}` });
  }
  return undefined;
}

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (text) => {
  if (!text.trim()) return;
  const message = JSON.parse(text);
  chain = chain.then(() => handle(message)).catch((e) => send({ error: String(e) }));
});
// Once the driver has gone, finish what is queued and end.
input.on('close', () => chain.then(() => process.exit(0)));
