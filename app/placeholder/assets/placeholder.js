// Stand-in page until the interface is built: asks the back end one question
// through whichever transport the page is in, and shows the answer.
async function call(name, args = {}) {
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexlo;
  if (webkit) {
    const reply = await webkit.postMessage({ name, args });
    if (!reply.ok) throw reply.error;
    return reply.value;
  }
  const res = await fetch('/ipc/' + name, { method: 'POST', body: JSON.stringify(args) });
  const body = await res.json();
  if (!res.ok) throw body;
  return body;
}

const status = document.getElementById('status');
call('get_effort')
  .then((level) => { status.textContent = 'Effort level ' + level + '.'; })
  .catch((err) => { status.textContent = 'The back end did not answer: ' + err; });
