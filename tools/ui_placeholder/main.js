// Stand-in page used when the program is built without the interface: it proves the
// bridge by asking the backend for its version.
function call(cmd, args) {
  const native = window.webkit?.messageHandlers?.corvalith;
  if (native) return native.postMessage(JSON.stringify({ cmd, args })).then((t) => JSON.parse(t));
  const token = new URLSearchParams(location.search).get('token') ||
    sessionStorage.getItem('corvalith-ipc-token') || '';
  if (token) sessionStorage.setItem('corvalith-ipc-token', token);
  return fetch('/__ipc/' + encodeURIComponent(cmd), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Corvalith-Token': token },
    body: JSON.stringify(args),
  }).then((r) => r.json());
}

call('plugin:app|version', {}).then((answer) => {
  document.getElementById('version').textContent =
    answer.ok ? 'Version ' + answer.value : 'Bridge error: ' + answer.error;
});
