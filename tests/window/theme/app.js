// Shows what the page was told, and records that window.veln was there
// before the page's own script ran.
window.seenVeln = typeof window.veln === 'object';
document.addEventListener('DOMContentLoaded', () => {
  const name = document.getElementById('name');
  if (name) name.textContent = window.veln.info.product;
});
