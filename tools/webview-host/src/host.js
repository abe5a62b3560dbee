#!/usr/bin/env node
'use strict';
// The webview host: starts the stub with the address of a loopback listener
// and a one-time token, takes the one connection that presents the token, and
// shows the stub's window in Chromium. See PROTOCOL.md.

const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const { chromium } = require('playwright-core');

const { debuggingAddress, displayPresent, launchOptions } = require('./browser');
const { JsonLines, MAX_LINE_BYTES } = require('./lines');
const { startStub } = require('./stub');
const { Window, checkDescription } = require('./window');

const USAGE = `usage: host.js [--headless | --headed] [--browser PATH] [--request-timeout MS] [--debug-port PORT] [--debug-address-file PATH] [--exit-code-file PATH] [--window-file PATH] [--] PROGRAM [ARGS...]`;
const DEFAULT_REQUEST_TIMEOUT_MS = 30000;
// Before the token is shown nobody may send much.
const MAX_HELLO_BYTES = 64 * 1024;
const BROWSER_CLOSE_MS = 5000;
// The host's exit code when it had to end the stub: none the stub gives.
const ENDED_STUB = 124;
const ANSWERS = { scheme_request: 'scheme_response', navigation: 'navigation_answer', invoke: 'settle' };

function log(text) {
  process.stderr.write(`veln-webview-host: ${text}\n`);
}

function parseArguments(argv) {
  const options = {
    headless: !displayPresent(),
    browser: null,
    requestTimeout: DEFAULT_REQUEST_TIMEOUT_MS,
    debugPort: null,
    debugAddressFile: null,
    exitCodeFile: null,
    windowFile: null,
  };
  const milliseconds = (value) => {
    const number = Number(value);
    if (!Number.isInteger(number) || number <= 0) throw new Error(`not a time in milliseconds: ${value}`);
    return number;
  };
  const port = (value) => {
    const number = Number(value);
    if (!Number.isInteger(number) || number <= 0 || number > 65535) throw new Error(`not a port: ${value}`);
    return number;
  };
  let i = 0;
  for (; i < argv.length && argv[i].startsWith('--'); ++i) {
    const arg = argv[i];
    if (arg === '--') {
      ++i;
      break;
    } else if (arg === '--headless') options.headless = true;
    else if (arg === '--headed') options.headless = false;
    else if (arg === '--browser' && i + 1 < argv.length) options.browser = argv[++i];
    else if (arg === '--request-timeout' && i + 1 < argv.length) options.requestTimeout = milliseconds(argv[++i]);
    else if (arg === '--debug-port' && i + 1 < argv.length) options.debugPort = port(argv[++i]);
    else if (arg === '--debug-address-file' && i + 1 < argv.length) options.debugAddressFile = argv[++i];
    else if (arg === '--exit-code-file' && i + 1 < argv.length) options.exitCodeFile = argv[++i];
    else if (arg === '--window-file' && i + 1 < argv.length) options.windowFile = argv[++i];
    else throw new Error(`unknown option ${arg}`);
  }
  if (i >= argv.length) throw new Error('no program to start');
  // The browser chooses the port, so no other process can take it meanwhile.
  if (options.debugAddressFile && options.debugPort === null) options.debugPort = 0;
  return { ...options, program: argv[i], args: argv.slice(i + 1) };
}

// Under Wine only the low 8 bits of the Windows exit code reach Linux; the
// code of the stub's exit message is the full one when those bits agree.
function fullExitCode(exit, announced) {
  if (!Number.isInteger(exit.code)) return null;
  if (Number.isInteger(announced) && (announced & 0xff) === (exit.code & 0xff)) return announced;
  return exit.code;
}

function tokenMatches(message, token) {
  if (message instanceof Error || message.type !== 'hello' || typeof message.token !== 'string') return false;
  const given = Buffer.from(message.token);
  const expected = Buffer.from(token);
  return given.length === expected.length && crypto.timingSafeEqual(given, expected);
}

class Session {
  constructor(options) {
    this.options = options;
    this.token = crypto.randomBytes(32).toString('hex');
    this.server = net.createServer((socket) => this.#connection(socket));
    this.lines = null;
    this.waiting = new Set();
    this.origins = [];
    this.window = null;
    this.pending = new Map();
    this.nextId = 1;
    this.finishing = false;
    // The code of the stub's exit message.
    this.announced = null;
  }

  async start() {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    // The browser starts while the stub does.
    this.browser = chromium.launch(launchOptions(this.options));
    this.browser.catch(() => {});
    if (this.options.debugAddressFile) this.#recordDebuggingAddress();
    const env = { ...process.env };
    env.VELN_WEBVIEW_HOST = `127.0.0.1:${this.server.address().port}`;
    env.VELN_WEBVIEW_TOKEN = this.token;
    this.stub = startStub(this.options.program, this.options.args, env, `VELN_WEBVIEW_TOKEN=${this.token}`);
    // Before its first line the stub may wait as long as a message box or
    // the webview runtime's installer takes: it is waited for while it lives.
    this.stub.exited.then((exit) => {
      if (exit.error) log(`cannot start ${this.options.program}: ${exit.error.message}`);
      this.finish();
    });
  }

  // Only the first connection whose first line carries the token is kept.
  #connection(socket) {
    if (this.lines || this.finishing) return socket.destroy();
    const lines = new JsonLines(socket, { maxLineBytes: MAX_HELLO_BYTES });
    this.waiting.add(lines);
    socket.once('close', () => this.waiting.delete(lines));
    lines.setHandler((message) => {
      this.waiting.delete(lines);
      if (this.lines || this.finishing || !tokenMatches(message, this.token)) {
        lines.setHandler(null);
        return lines.close();
      }
      this.#accept(lines, message);
    });
  }

  #accept(lines, hello) {
    this.lines = lines;
    lines.maxLineBytes = MAX_LINE_BYTES;
    this.server.close();
    for (const other of this.waiting) other.close();
    this.waiting.clear();
    const schemes = Array.isArray(hello.schemes) ? hello.schemes.filter((s) => /^[a-z][a-z0-9+.-]*$/.test(s)) : [];
    this.origins = schemes.map((scheme) => `http://${scheme}.localhost/`);
    lines.onEnd = () => this.finish();
    lines.setHandler((message) => this.#dispatch(message));
  }

  #dispatch(message) {
    if (message instanceof Error) return this.finish({ reason: `protocol error: ${message.message}`, kill: true });
    switch (message.type) {
      case 'window':
        return void this.#openWindow(message);
      case 'scheme_response':
      case 'navigation_answer':
      case 'settle':
        return this.#answer(message);
      case 'event':
        if (this.window && typeof message.name === 'string') this.window.deliver(message.name, message.payload);
        return undefined;
      case 'exit':
        if (Number.isInteger(message.code)) this.announced = message.code;
        return this.finish();
      default:
        return log(`ignoring a message of type ${JSON.stringify(message.type)}`);
    }
  }

  #answer(message) {
    const request = this.pending.get(message.id);
    if (!request || ANSWERS[request.type] !== message.type) {
      return this.finish({ reason: `protocol error: a ${message.type} for no open request (id ${message.id})`, kill: true });
    }
    this.pending.delete(message.id);
    clearTimeout(request.timer);
    request.resolve(message);
    return undefined;
  }

  // A request to the stub; the promise has its answer. Scheme requests and
  // navigation checks must be answered in time, else the stub is ended. One
  // that would not fit in a line is refused with an error naming the bound.
  request(type, fields, { limited = true } = {}) {
    if (this.finishing || !this.lines) return Promise.reject(new Error('the host is ending'));
    const id = this.nextId++;
    const line = JsonLines.line({ type, id, ...fields });
    if (line instanceof Error) return Promise.reject(line);
    return new Promise((resolve, reject) => {
      const timer = limited
        ? setTimeout(() => {
            this.finish({ reason: `the stub did not answer ${type} ${id} within ${this.options.requestTimeout} ms`, kill: true });
          }, this.options.requestTimeout)
        : null;
      this.pending.set(id, { type, resolve, reject, timer });
      this.lines.write(line);
    });
  }

  notify(message) {
    if (this.lines && !this.finishing) this.lines.send(message);
  }

  async #openWindow(description) {
    const label = typeof description.label === 'string' ? description.label : '';
    const refuse = (error) => this.notify({ type: 'window_failed', label, error });
    if (this.window) return refuse('the host shows one window only');
    const problem = checkDescription(description);
    if (problem) return refuse(`bad window description: ${problem}`);
    if (this.options.windowFile) this.#recordWindow(description);
    let browser;
    try {
      browser = await this.browser;
    } catch (error) {
      return refuse(`cannot start the browser: ${error.message.split('\n')[0]}`);
    }
    const window = new Window({
      browser,
      description,
      origins: this.origins,
      headless: this.options.headless,
      stub: this,
      onClosed: () => {
        // The stub ends its application when its window is closed.
        this.notify({ type: 'closed', label });
        this.finish();
      },
    });
    this.window = window;
    try {
      await window.open();
    } catch (error) {
      this.window = null;
      await window.close();
      return refuse(`cannot open the window: ${error.message.split('\n')[0]}`);
    }
    if (this.finishing) return undefined;
    this.notify({ type: 'window_opened', label });
    window.load();
    return undefined;
  }

  // Written whole, under its final name once complete, for a test that waits for it.
  async #recordDebuggingAddress() {
    const file = this.options.debugAddressFile;
    try {
      const address = await debuggingAddress(await this.browser);
      fs.writeFileSync(`${file}.part`, `${address}\n`);
      fs.renameSync(`${file}.part`, file);
    } catch (error) {
      log(`cannot write ${file}: ${error.message.split('\n')[0]}`);
    }
  }

  // What the window was asked to be, for whoever cannot see it: the
  // description without its scripts.
  #recordWindow(description) {
    const { type, init_scripts: scripts, ...recorded } = description;
    try {
      fs.writeFileSync(this.options.windowFile, `${JSON.stringify({ ...recorded, init_scripts: scripts.length })}\n`);
    } catch (error) {
      log(`cannot write ${this.options.windowFile}: ${error.message}`);
    }
  }

  // Ends the session once: the browser is closed, the stub is given the
  // request time limit to exit (or ended at once), and the host exits with
  // the stub's exit code. A stub the host had to end gave no code: none is
  // written, and the host exits with ENDED_STUB (or the given code).
  async finish({ reason = null, kill = false, code = null } = {}) {
    if (this.finishing) return;
    this.finishing = true;
    if (reason) log(reason);
    for (const request of this.pending.values()) {
      clearTimeout(request.timer);
      request.reject(new Error('the host is ending'));
    }
    this.pending.clear();
    this.server.close();
    for (const other of this.waiting) other.close();
    const closing = this.#closeBrowser();
    let ended = kill && this.stub.kill();
    let exit = await Promise.race([this.stub.exited, delay(this.options.requestTimeout).then(() => null)]);
    if (!exit) {
      log(`the stub did not exit within ${this.options.requestTimeout} ms; ending it`);
      ended = this.stub.kill();
      exit = await this.stub.exited;
    }
    await closing;
    if (this.lines) this.lines.close();
    if (ended) log('the host ended the stub, which gave no exit code');
    const full = ended ? null : fullExitCode(exit, this.announced);
    if (this.options.exitCodeFile && full !== null) {
      try {
        fs.writeFileSync(this.options.exitCodeFile, `${full}\n`);
      } catch (error) {
        log(`cannot write ${this.options.exitCodeFile}: ${error.message}`);
      }
    }
    if (code === null) code = ended ? ENDED_STUB : Number.isInteger(exit.code) ? exit.code : 1;
    process.exit(code);
  }

  // Bounded: a browser that hangs is left to Playwright's exit handler.
  async #closeBrowser() {
    const close = async () => {
      const browser = await this.browser;
      if (this.window) await this.window.close();
      await browser.close();
    };
    await Promise.race([close().catch(() => {}), delay(BROWSER_CLOSE_MS)]);
  }
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms).unref());
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    log(error.message);
    process.stderr.write(`${USAGE}\n`);
    process.exit(2);
  }
  const session = new Session(options);
  for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
    process.on(signal, () => session.finish({ reason: `${signal}: ending`, kill: true, code: 128 + number }));
  }
  await session.start();
}

if (require.main === module) {
  main().catch((error) => {
    log(error.stack || String(error));
    process.exit(1);
  });
}

module.exports = { fullExitCode, parseArguments, tokenMatches };
