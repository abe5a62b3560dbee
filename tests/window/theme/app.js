// Shows what the page was told, and records that window.veln was there
// before the page's own script ran.
window.seenVeln = typeof window.veln === 'object';
document.addEventListener('DOMContentLoaded', () => {
  const name = document.getElementById('name');
  if (name) name.textContent = window.veln.info.product;
});

// Counts the runs the page sees from its start: the commands it sends to
// the host and the phases of the progress it is told.
window.sent = [];
window.phases = [];
const hostCall = window.__velnHostCall;
window.__velnHostCall = (message) => {
  if (message && message.kind === 'invoke') window.sent.push(message.command);
  return hostCall(message);
};
window.veln.on('progress', (p) => {
  if (window.phases.at(-1) !== p.phase) window.phases.push(p.phase);
});
