// Verifies compact tokens with jose against a key set: BDS_JWKS_URL names the published key set
// (createRemoteJWKSet, fetched once and then kept), or BDS_JWKS holds a key set fetched earlier
// (createLocalJWKSet). The tokens are the arguments; one JSON line per token:
// {"ok":true,"header":...,"payload":...} or {"ok":false,"code":...,"message":...}.
import { createLocalJWKSet, createRemoteJWKSet, jwtVerify } from 'jose';

const keys = process.env.BDS_JWKS_URL
  ? createRemoteJWKSet(new URL(process.env.BDS_JWKS_URL), { cacheMaxAge: Infinity, cooldownDuration: Infinity })
  : createLocalJWKSet(JSON.parse(process.env.BDS_JWKS ?? '{"keys":[]}'));
const options = { algorithms: ['EdDSA', 'ES256'], typ: 'JWT' };
if (process.env.BDS_ISSUER) options.issuer = process.env.BDS_ISSUER;
if (process.env.BDS_AUDIENCE) options.audience = process.env.BDS_AUDIENCE;

for (const token of process.argv.slice(2)) {
  try {
    const { payload, protectedHeader } = await jwtVerify(token, keys, options);
    console.log(JSON.stringify({ ok: true, header: protectedHeader, payload }));
  } catch (e) {
    console.log(JSON.stringify({ ok: false, code: e.code ?? '', message: e.message }));
  }
}
