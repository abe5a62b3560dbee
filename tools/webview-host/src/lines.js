'use strict';
// JSON lines over a socket: one object per line. Several lines can arrive in
// one read and a line can span reads, so complete lines are queued and handed
// out in order to whoever takes them.

class JsonLines {
  constructor(socket, { maxPendingBytes = Infinity } = {}) {
    this.socket = socket;
    this.maxPendingBytes = maxPendingBytes;
    this.buffer = '';
    this.queue = [];
    this.handler = null;
    this.ended = false;
    this.onEnd = null;
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => this.#take(chunk));
    socket.on('close', () => this.#end());
    socket.on('error', () => this.#end());
  }

  // The handler gets each parsed object, or an Error for a line that is not a
  // JSON object; queued lines reach a newly set handler first.
  setHandler(handler) {
    this.handler = handler;
    this.#drain();
  }

  send(message) {
    if (this.ended || this.socket.destroyed) return false;
    this.socket.write(`${JSON.stringify(message)}\n`);
    return true;
  }

  close() {
    this.socket.destroy();
  }

  #take(chunk) {
    this.buffer += chunk;
    let at;
    while ((at = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, at).replace(/\r$/, '');
      this.buffer = this.buffer.slice(at + 1);
      if (line.trim() !== '') this.queue.push(parse(line));
    }
    if (this.buffer.length > this.maxPendingBytes) {
      this.queue.push(new Error('line too long'));
      this.buffer = '';
    }
    this.#drain();
  }

  #drain() {
    while (this.handler && this.queue.length > 0) this.handler(this.queue.shift());
  }

  #end() {
    if (this.ended) return;
    this.ended = true;
    if (this.onEnd) this.onEnd();
  }
}

function parse(line) {
  try {
    const value = JSON.parse(line);
    if (value === null || typeof value !== 'object' || Array.isArray(value) || typeof value.type !== 'string') {
      return new Error('a line is not a JSON object with a "type"');
    }
    return value;
  } catch (error) {
    return new Error(`a line is not JSON: ${error.message}`);
  }
}

module.exports = { JsonLines };
