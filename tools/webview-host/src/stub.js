'use strict';
// Starting the stub: a Windows program runs under Wine on Linux through the
// project's runner, anything else directly.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const KILL_GRACE_MS = 3000;

const DRAIN_MS = 200;

function drained(stream) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      stream.destroy();
      resolve();
    };
    const timer = setTimeout(done, DRAIN_MS);
    if (stream.readableEnded || stream.destroyed) return done();
    stream.once('end', done);
    stream.once('close', done);
    return undefined;
  });
}

function stubCommand(program, args, platform = process.platform) {
  if (platform !== 'win32' && /\.exe$/i.test(program)) {
    return { file: path.join(ROOT, 'scripts', 'wine-run'), args: [program, ...args], wrapped: true };
  }
  return { file: program, args, wrapped: false };
}

// The processes of this stub under Wine: those that carry the given
// environment entry (the session's token, which the stub hands on only to
// its elevated copy) and run a program of the given file name. Wine's own
// helpers started meanwhile carry the entry too, but run other programs.
function stubProcesses(entry, program) {
  const name = path.win32.basename(program).toLowerCase();
  const found = [];
  let entries = [];
  try {
    entries = fs.readdirSync('/proc');
  } catch {
    return found;
  }
  for (const pid of entries) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(entry)) continue;
      const first = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
      if (path.win32.basename(first).toLowerCase() === name) found.push(Number(pid));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
  } catch {
    // already gone
  }
}

// The stub's output goes to the host's own. Wine's helper processes inherit
// the output pipes and keep them open, so the end of the stub is its exit
// event, after which both streams get a moment to deliver what is left and
// are then let go.
//
// Under Wine the child is the wrapper that runs the Windows program as a
// process of its own; ending the stub means ending that process (and its
// elevated copy), found by `entry`, and the wrapper only when it outlives
// them (it then passes on their output and exit status).
function startStub(program, args, env, entry) {
  const command = stubCommand(program, args);
  const child = spawn(command.file, command.args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (data) => process.stdout.write(data));
  child.stderr.on('data', (data) => process.stderr.write(data));
  let running = true;
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      running = false;
      Promise.all([drained(child.stdout), drained(child.stderr)]).then(() => resolve({ code, signal }));
    });
    child.once('error', (error) => {
      running = false;
      resolve({ code: null, signal: null, error });
    });
  });
  return {
    pid: child.pid,
    exited,
    get running() {
      return running;
    },
    // Ends the stub's process: a request to stop first, then a kill. Gives
    // whether it was still running.
    kill() {
      if (!running || child.pid === undefined) return false;
      const targets = () => (command.wrapped ? stubProcesses(entry, program) : [child.pid]);
      const first = targets();
      for (const pid of first) signal(pid, 'SIGTERM');
      // Still starting Wine: the wrapper goes, and what it started after the grace.
      if (first.length === 0) signal(child.pid, 'SIGTERM');
      const timer = setTimeout(() => {
        if (!running) return;
        for (const pid of targets()) signal(pid, 'SIGKILL');
        signal(child.pid, 'SIGKILL');
      }, KILL_GRACE_MS);
      timer.unref();
      return true;
    },
  };
}

module.exports = { stubCommand, stubProcesses, startStub };
