// The person's browser on an owner device at a sign-in page: the consent
// page, its cookie, then Approve (or Deny). Gives where the browser is sent.
import assert from 'node:assert/strict';

export async function decideOnOwnerDevice(authorizationUrl, { allow = 'yes' } = {}) {
  const page = await fetch(authorizationUrl, { redirect: 'manual' });
  const html = await page.text();
  assert.equal(page.status, 200, html);
  assert.match(html, /Allow this agent\?/);
  assert.match(html, /name=allow value=yes class=primary disabled/);
  const id = html.match(/name=id value="([^"]+)"/)[1];
  const cookie = page.headers.get('set-cookie').split(';')[0];
  assert.ok(cookie.startsWith(`quelt_consent_${id}=`));
  const decided = await fetch(new URL('/oauth/authorize/decide', authorizationUrl), {
    method: 'POST', redirect: 'manual',
    headers: { cookie, 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ id, allow }),
  });
  assert.equal(decided.status, 303);
  assert.equal(decided.headers.get('cache-control'), 'no-store');
  return new URL(decided.headers.get('location'));
}
