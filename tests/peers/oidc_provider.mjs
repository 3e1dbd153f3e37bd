// A test OpenID Connect provider on plain http: node oidc_provider.mjs
// <port> <callback address>. Two clients: "quelt-rs" signs ID tokens with
// RS256, "quelt-es" with ES256; both use the secret "secret-1" in the form
// body. Any login is an account whose address is the login, verified. POST
// /rotate replaces the RSA key with a new one under a new kid. Prints
// "ready" once it listens.
import { generateKeyPairSync, randomUUID } from 'node:crypto';
import http from 'node:http';
import Provider from 'oidc-provider';

const [port, callback] = process.argv.slice(2);
const issuer = `http://127.0.0.1:${port}`;

function jwk(type, options, alg) {
  const { privateKey } = generateKeyPairSync(type, options);
  return { ...privateKey.export({ format: 'jwk' }), kid: randomUUID(), alg, use: 'sig' };
}
const ec = jwk('ec', { namedCurve: 'P-256' }, 'ES256');

function makeProvider(rsa) {
  const client = (id, alg) => ({
    client_id: id,
    client_secret: 'secret-1',
    redirect_uris: [callback],
    grant_types: ['authorization_code'],
    response_types: ['code'],
    token_endpoint_auth_method: 'client_secret_post',
    id_token_signed_response_alg: alg,
  });
  const provider = new Provider(issuer, {
    clients: [client('quelt-rs', 'RS256'), client('quelt-es', 'ES256')],
    jwks: { keys: [rsa, ec] },
    findAccount: async (ctx, id) => ({
      accountId: id,
      claims: async () => ({ sub: id, email: id, email_verified: true }),
    }),
    claims: { openid: ['sub'], email: ['email', 'email_verified'] },
    conformIdTokenClaims: false,
    pkce: { required: () => true, methods: ['S256'] },
    cookies: { keys: ['test-cookie-key'] },
    features: { devInteractions: { enabled: true } },
  });
  provider.proxy = false;
  return provider;
}

let provider = makeProvider(jwk('rsa', { modulusLength: 2048 }, 'RS256'));
const server = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/rotate') {
    provider = makeProvider(jwk('rsa', { modulusLength: 2048 }, 'RS256'));
    res.end('rotated');
    return;
  }
  provider.callback()(req, res);
});
server.listen(Number(port), '127.0.0.1', () => console.log('ready'));
