// What the test pages share of the session's wire: where the session is
// (from /config.json, or from the query when the page is a file) and the
// control stream's framing (a 4-byte little-endian length, then JSON).
async function target() {
  if (location.protocol === 'file:') {
    const q = new URLSearchParams(location.search);
    return {port: q.get('port'), hash: q.get('hash').match(/../g).map(h => parseInt(h, 16))};
  }
  const c = await (await fetch('/config.json')).json();
  return {port: c.wtPort, hash: c.certHash};
}

function frame(obj) {
  const body = new TextEncoder().encode(JSON.stringify(obj));
  const out = new Uint8Array(4 + body.length);
  new DataView(out.buffer).setUint32(0, body.length, true);
  out.set(body, 4);
  return out;
}
