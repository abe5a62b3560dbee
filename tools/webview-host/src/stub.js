'use strict';
// Starting the stub: a Windows program runs under Wine on Linux through the
// project's runner, anything else directly.

const { spawn } = require('node:child_process');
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
    return { file: path.join(ROOT, 'scripts', 'wine-run'), args: [program, ...args] };
  }
  return { file: program, args };
}

// The stub's output goes to the host's own. Wine's helper processes inherit
// the output pipes and keep them open, so the end of the stub is its exit
// event, after which both streams get a moment to deliver what is left and
// are then let go.
function startStub(program, args, env) {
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
    // Ends the stub by its pid: a request to stop first, then a kill.
    kill() {
      if (!running || child.pid === undefined) return;
      try {
        process.kill(child.pid, 'SIGTERM');
      } catch {
        return;
      }
      const timer = setTimeout(() => {
        if (running) {
          try {
            process.kill(child.pid, 'SIGKILL');
          } catch {
            // already gone
          }
        }
      }, KILL_GRACE_MS);
      timer.unref();
    },
  };
}

module.exports = { stubCommand, startStub };
