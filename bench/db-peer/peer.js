'use strict';
// The two service operations of the data server, Login and TestApi, in Node.js for side-by-side
// benchmarks: the same routes, JSON bodies, token claims and secret, on the same database. Each
// request reads webClientVersion from the settings file, as the server does.
//
// Environment: PORT, WORKERS (processes), MODE ("percall": a connection per request, opened and
// closed as the server does without a pool; "pool": mysql2's pool of POOL_PER_WORKER connections
// per process), DB_HOST, DB_PORT, DB_NAME, DB_USER, DB_PASSWORD, SECRET, SETTINGS (the ini file).
const cluster = require('node:cluster');
const crypto = require('node:crypto');
const fs = require('node:fs');

const env = process.env;
const workers = Number(env.WORKERS || 1);

if (cluster.isPrimary && workers > 1) {
  for (let i = 0; i < workers; i++) cluster.fork();
  cluster.on('exit', () => process.exit(1));
  process.on('SIGTERM', () => {
    for (const id in cluster.workers) cluster.workers[id].process.kill('SIGTERM');
    process.exit(0);
  });
} else {
  main();
}

function webClientVersion() {
  try {
    const text = fs.readFileSync(env.SETTINGS, 'utf8');
    let section = '';
    for (const raw of text.split(/\r?\n/)) {
      const line = raw.trim();
      if (line.startsWith('[')) section = line.slice(1, line.indexOf(']')).trim().toLowerCase();
      else if (section === 'settings' && line.includes('=')) {
        const key = line.slice(0, line.indexOf('=')).trim().toLowerCase();
        if (key === 'webclientversion') return line.slice(line.indexOf('=') + 1).trim();
      }
    }
  } catch (e) {}
  return '';
}

function main() {
  const fastify = require('fastify')({ logger: false });
  const mysql = require('mysql2/promise');
  const { createSigner, createVerifier } = require('fast-jwt');
  const settings = {
    host: env.DB_HOST, port: Number(env.DB_PORT), database: env.DB_NAME,
    user: env.DB_USER, password: env.DB_PASSWORD, charset: 'utf8mb4',
  };
  const pool = env.MODE === 'pool'
    ? mysql.createPool({ ...settings, connectionLimit: Number(env.POOL_PER_WORKER || 8), waitForConnections: true })
    : null;
  // A connection for one request: borrowed from the pool, or opened now and closed afterwards.
  async function withConnection(work) {
    if (pool) {
      const c = await pool.getConnection();
      try { return await work(c); } finally { c.release(); }
    }
    const c = await mysql.createConnection(settings);
    try { return await work(c); } finally { await c.end(); }
  }
  const sign = createSigner({ key: env.SECRET, algorithm: 'HS256', expiresIn: 86400 * 1000, header: { typ: 'JWT' } });
  const verify = createVerifier({ key: env.SECRET, algorithms: ['HS256'] });
  const lookup = 'SELECT user_id, user_name, user_password FROM users WHERE user_name = ? LIMIT 1';
  const base = '/korvl/brenmoor';

  fastify.post(base + '/auth/AuthService/Login', async (req, reply) => {
    const { username, password, clientVersion } = req.body || {};
    if (typeof username !== 'string' || typeof password !== 'string' || typeof clientVersion !== 'string')
      return reply.code(400).send({ error: 'MissingParameter' });
    let row;
    try {
      row = await withConnection(async (c) => (await c.execute(lookup, [username]))[0][0]);
    } catch (e) {
      return reply.code(500).send({ error: 'Exception', message: 'Login failed: Unable to connect to the database.' });
    }
    if (!row || String(row.user_password).toUpperCase() !== password.toUpperCase())
      return reply.code(401).send({ error: 'Unauthorized', message: 'Invalid username or password' });
    // iat and exp (a day later) are added by the signer.
    const token = sign({
      jti: crypto.randomUUID(), user_id: row.user_id, user_name: row.user_name,
      client_version: clientVersion, server_version: webClientVersion(),
    });
    return { value: token };
  });

  fastify.post(base + '/api/ApiService/TestApi', async (req, reply) => {
    const auth = req.headers.authorization || '';
    try {
      verify(auth.replace(/^Bearer /i, ''));
    } catch (e) {
      return reply.code(401).send({ error: 'Unauthorized' });
    }
    const { messageText } = req.body || {};
    if (typeof messageText !== 'string') return reply.code(400).send({ error: 'MissingParameter' });
    // The server's API module opens (or borrows) a connection for every call and uses it for nothing.
    await withConnection(async () => {});
    const now = new Date();
    return {
      messageEcho: messageText,
      serverTime: now.toLocaleDateString('en-CA') + ' ' + now.toLocaleTimeString('en-GB'),
      requiredWebClientVersion: webClientVersion(),
      note: 'If this endpoint is reachable, JWT auth passed. Version enforcement on every API call is a separate step (middleware).',
    };
  });

  fastify.listen({ port: Number(env.PORT), host: '127.0.0.1' });
}
