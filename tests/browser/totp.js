// One-time codes as an authenticator app computes them from a base32 key: HMAC-SHA-1, 6 digits,
// 30-second steps.
import { createHmac } from "node:crypto";

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

function base32Decode(text) {
  let bits = 0;
  let value = 0;
  const bytes = [];
  for (const char of text.replace(/[\s=]/g, "").toUpperCase()) {
    const index = ALPHABET.indexOf(char);
    if (index < 0) throw new Error(`not base32: ${char}`);
    value = (value << 5) | index;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push((value >> bits) & 255);
    }
  }
  return Buffer.from(bytes);
}

export const currentStep = () => Math.floor(Date.now() / 1000 / 30);

export function totpCode(base32Key, step = currentStep()) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac("sha1", base32Decode(base32Key)).update(counter).digest();
  const offset = mac[mac.length - 1] & 15;
  const number = (mac.readUInt32BE(offset) & 0x7fffffff) % 1000000;
  return String(number).padStart(6, "0");
}

// A six-digit code that no step around now has: refused whatever the server's clock.
export function wrongCode(base32Key) {
  const step = currentStep();
  const near = new Set([-2, -1, 0, 1, 2].map((d) => totpCode(base32Key, step + d)));
  for (let n = 0; ; n++) {
    const code = String((123456 + n * 7919) % 1000000).padStart(6, "0");
    if (!near.has(code)) return code;
  }
}
