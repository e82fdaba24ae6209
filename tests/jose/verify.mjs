// Verifies a compact HS256 token with jose: BDS_TOKEN holds the token, BDS_SECRET the secret
// (its UTF-8 bytes are the key). Prints {"header": ..., "payload": ...}; exits 1 on a refusal.
import { jwtVerify } from 'jose';

try {
  const key = new TextEncoder().encode(process.env.BDS_SECRET ?? '');
  const { payload, protectedHeader } = await jwtVerify(process.env.BDS_TOKEN ?? '', key, {
    algorithms: ['HS256'],
    typ: 'JWT',
  });
  console.log(JSON.stringify({ header: protectedHeader, payload }));
} catch (e) {
  console.error(`refused: ${e.code ?? ''} ${e.message}`);
  process.exit(1);
}
