// A loopback HTTPS update feed for the browser test: a test CA made with the openssl CLI, and
// a release newer than the program whose package is signed by a fresh minisign key, which is
// not the key built into the program. The start must download it, refuse it and go on.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });

function makeCertificates(dir) {
  writeFileSync(
    join(dir, 'ca.cnf'),
    '[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=v3\n[dn]\nCN=Corvalith e2e CA\n' +
      '[v3]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n',
  );
  writeFileSync(join(dir, 'srv.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('openssl', ['req', '-x509', '-config', join(dir, 'ca.cnf'), ...ec, '-keyout', join(dir, 'ca.key'), '-out', join(dir, 'ca.pem'), '-days', '2']);
  run('openssl', ['req', '-new', ...ec, '-subj', '/CN=127.0.0.1', '-keyout', join(dir, 'srv.key'), '-out', join(dir, 'srv.csr')]);
  run('openssl', ['x509', '-req', '-in', join(dir, 'srv.csr'), '-CA', join(dir, 'ca.pem'), '-CAkey', join(dir, 'ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', join(dir, 'srv.ext'), '-out', join(dir, 'srv.pem')]);
}

/** Starts the feed; answers its base address, the CA file, the package size and `close`. */
export async function startUpdateFeed(dir) {
  makeCertificates(dir);
  const pkg = Buffer.from('#!/bin/sh\necho 9.9.9\n' + '#'.repeat(50_000) + '\n');
  writeFileSync(join(dir, 'package'), pkg);
  run('minisign', ['-G', '-W', '-p', join(dir, 'other.pub'), '-s', join(dir, 'other.sec')]);
  run('minisign', ['-S', '-s', join(dir, 'other.sec'), '-m', join(dir, 'package'), '-x', join(dir, 'package.minisig')]);
  const signature = readFileSync(join(dir, 'package.minisig')).toString('base64');

  let base = '';
  const server = createServer({ key: readFileSync(join(dir, 'srv.key')), cert: readFileSync(join(dir, 'srv.pem')) }, (req, res) => {
    if (req.url === '/updates/linux-x86_64/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ version: '9.9.9', notes: 'e2e', platforms: { 'linux-x86_64': { url: `${base}/package`, signature } } }));
    } else if (req.url === '/package') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': pkg.length });
      res.end(pkg);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `https://127.0.0.1:${server.address().port}`;
  return { url: base, caFile: join(dir, 'ca.pem'), size: pkg.length, close: () => new Promise((r) => server.close(r)) };
}
