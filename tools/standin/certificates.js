'use strict';
// Mints a throwaway CA and server certificates with the openssl CLI. EC P-256 keeps it fast.

const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const CONFIG = `
[req]
distinguished_name = dn
prompt = no
[dn]
CN = $ENV::STANDIN_CN
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:$ENV::STANDIN_CN
`;

const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

function openssl(args, commonName) {
  execFileSync('openssl', args, {
    env: { ...process.env, STANDIN_CN: commonName },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
}

function mintCa(dir, config) {
  const ca = { key: path.join(dir, 'ca.key'), cert: path.join(dir, 'ca.pem') };
  openssl(['req', '-x509', ...EC_KEY, '-config', config, '-extensions', 'ca_ext', '-days', '30',
    '-keyout', ca.key, '-out', ca.cert], 'Pellowin Stand-in Test CA');
  return ca;
}

function mintLeaf(dir, config, ca, name, hostName) {
  const files = {
    key: path.join(dir, `${name}.key`),
    csr: path.join(dir, `${name}.csr`),
    cert: path.join(dir, `${name}.pem`),
  };
  openssl(['req', '-new', ...EC_KEY, '-config', config, '-keyout', files.key, '-out', files.csr],
    hostName);
  openssl(['x509', '-req', '-in', files.csr, '-CA', ca.cert, '-CAkey', ca.key,
    '-set_serial', `0x${crypto.randomBytes(8).toString('hex')}`, '-days', '30',
    '-extfile', config, '-extensions', 'leaf_ext', '-out', files.cert], hostName);
  return { key: fs.readFileSync(files.key), cert: fs.readFileSync(files.cert) };
}

// Returns the CA file and one key pair per certificate choice: "right" names the service host,
// "wrong-host" is signed by the same CA for another name.
function mintCertificates(dir, serviceHost) {
  const config = path.join(dir, 'openssl.cnf');
  fs.writeFileSync(config, CONFIG);
  const ca = mintCa(dir, config);
  return {
    caFile: ca.cert,
    pairs: {
      right: mintLeaf(dir, config, ca, 'right', serviceHost),
      'wrong-host': mintLeaf(dir, config, ca, 'wrong-host', 'wrong.example'),
    },
  };
}

module.exports = { mintCertificates };
