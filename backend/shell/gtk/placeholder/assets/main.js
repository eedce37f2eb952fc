// Stand-in page: asks the backend for its version through the bridge.
const out = document.getElementById('version');
window.tarnwick.App.GetVersion().then(
  (version) => {
    out.textContent = version;
    document.body.dataset.ready = 'true';
  },
  (error) => {
    out.textContent = `error: ${error}`;
    document.body.dataset.ready = 'error';
  },
);
