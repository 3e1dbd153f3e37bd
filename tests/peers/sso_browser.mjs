// Goes through a single sign-on as a browser would, keeping cookies per
// host: node sso_browser.mjs <start address> <login> [deny]. Prints one
// JSON line: the host's answer to the callback (status, location,
// set-cookie, body).
const [start, login, deny] = process.argv.slice(2);
const jar = new Map();  // host -> Map(name -> value)

function remember(url, res) {
  const host = new URL(url).host;
  const cookies = jar.get(host) ?? new Map();
  for (const line of res.headers.getSetCookie()) {
    const [pair] = line.split(';');
    const at = pair.indexOf('=');
    cookies.set(pair.slice(0, at).trim(), pair.slice(at + 1));
  }
  jar.set(host, cookies);
}

async function go(url, options = {}) {
  const cookies = jar.get(new URL(url).host);
  const headers = { ...(options.headers ?? {}) };
  if (cookies && cookies.size) headers.cookie = [...cookies].map(([k, v]) => `${k}=${v}`).join('; ');
  const res = await fetch(url, { ...options, headers, redirect: 'manual' });
  remember(url, res);
  return res;
}

let url = start;
let res = await go(url);
const isCallback = (u) => new URL(u).pathname === '/sso/callback';
for (let i = 0; i < 20 && !isCallback(url); ++i) {
  if (res.status >= 300 && res.status < 400) {
    url = new URL(res.headers.get('location'), url).toString();
    if (isCallback(url)) break;
    res = await go(url);
    continue;
  }
  if (deny && /\/interaction\/[^/]+$/.test(new URL(url).pathname)) {
    url = `${url}/abort`;
    res = await go(url);
    continue;
  }
  const page = await res.text();
  const action = page.match(/action="([^"]+)"/);
  if (!action) throw new Error(`no form at ${url}: ${res.status} ${page.slice(0, 200)}`);
  const target = new URL(action[1], url).toString();
  const form = new URLSearchParams();
  for (const m of page.matchAll(/<input[^>]*name="([^"]+)"[^>]*value="([^"]*)"/g)) form.set(m[1], m[2]);
  if (page.includes('name="login"')) {
    form.set('login', login);
    form.set('password', 'any');
  }
  url = target;
  res = await go(target, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  });
}
const answer = await go(url);
console.log(JSON.stringify({
  url,
  status: answer.status,
  location: answer.headers.get('location'),
  setCookie: answer.headers.getSetCookie(),
  body: await answer.text(),
}));
