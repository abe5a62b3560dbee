'use strict';
// JSON lines over a socket: one object per line, of at most a bound of
// bytes. Several lines can arrive in one read and a line can span reads, so
// complete lines are queued and handed out in order to whoever takes them.
// Only a new chunk is searched for the line's end and a line's pieces are
// joined once, so a line costs time linear in its length.

// Room for a theme file of 16 MiB in base64 with the rest of its answer.
const MAX_LINE_BYTES = 24 * 1024 * 1024;

// A message that would make a line longer than the bound.
class LineTooLong extends Error {}

const LF = 0x0a;
const CR = 0x0d;

class JsonLines {
  constructor(socket, { maxLineBytes = MAX_LINE_BYTES } = {}) {
    this.socket = socket;
    this.maxLineBytes = maxLineBytes;
    // The line under way, and its length in bytes; past the bound, the rest
    // of it is dropped.
    this.pieces = [];
    this.pending = 0;
    this.dropping = false;
    this.queue = [];
    this.handler = null;
    this.ended = false;
    this.onEnd = null;
    socket.on('data', (chunk) => this.#take(chunk));
    socket.on('close', () => this.#end());
    socket.on('error', () => this.#end());
  }

  // The handler gets each parsed object, or an Error for a line that is not a
  // JSON object or is too long; queued lines reach a newly set handler first.
  setHandler(handler) {
    this.handler = handler;
    this.#drain();
  }

  // The message as its line, or a LineTooLong naming the bound.
  static line(message, maxLineBytes = MAX_LINE_BYTES) {
    const line = `${JSON.stringify(message)}\n`;
    const bytes = Buffer.byteLength(line) - 1;
    if (bytes > maxLineBytes) return new LineTooLong(`a line of ${bytes} bytes is longer than the ${maxLineBytes} bytes a line may hold`);
    return line;
  }

  // Throws the LineTooLong of line().
  send(message) {
    const line = JsonLines.line(message, this.maxLineBytes);
    if (line instanceof Error) throw line;
    return this.write(line);
  }

  // One line made by line().
  write(line) {
    if (this.ended || this.socket.destroyed) return false;
    this.socket.write(line);
    return true;
  }

  close() {
    this.socket.destroy();
  }

  #take(chunk) {
    for (let start = 0; start <= chunk.length; ) {
      const end = chunk.indexOf(LF, start);
      this.#add(chunk.subarray(start, end < 0 ? chunk.length : end));
      if (end < 0) break;
      this.#finish();
      start = end + 1;
    }
    this.#drain();
  }

  #add(piece) {
    if (this.dropping || piece.length === 0) return;
    this.pending += piece.length;
    // A "\r" ending the line does not count.
    if (this.pending > this.maxLineBytes + 1) return this.#drop();
    this.pieces.push(piece);
    return undefined;
  }

  #refuse() {
    this.queue.push(new Error(`a line is longer than the ${this.maxLineBytes} bytes a line may hold`));
  }

  #drop() {
    this.#refuse();
    this.pieces = [];
    this.pending = 0;
    this.dropping = true;
  }

  #finish() {
    const whole = this.pieces.length === 1 ? this.pieces[0] : Buffer.concat(this.pieces, this.pending);
    const dropped = this.dropping;
    this.pieces = [];
    this.pending = 0;
    this.dropping = false;
    if (dropped) return;
    const line = whole.length > 0 && whole[whole.length - 1] === CR ? whole.subarray(0, whole.length - 1) : whole;
    if (line.length > this.maxLineBytes) return void this.#refuse();
    const text = line.toString('utf8');
    if (/\S/.test(text)) this.queue.push(parse(text));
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

module.exports = { JsonLines, LineTooLong, MAX_LINE_BYTES };
