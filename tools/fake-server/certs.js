'use strict';
// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost.
// Keys come from Node's crypto (fast); the certificates from the openssl command line, with
// configuration files of our own so the machine's openssl.cnf cannot add or clash with
// extensions.

const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const CA_CONFIG = `[req]
prompt = no
distinguished_name = dn
x509_extensions = ca_ext

[dn]
CN = Halvane Fake Server Test CA

[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
`;

const SERVER_CONFIG = `[req]
prompt = no
distinguished_name = dn
x509_extensions = server_ext

[dn]
CN = localhost

[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
`;

function newKeyPem() {
    const { privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
    return privateKey.export({ type: 'pkcs8', format: 'pem' });
}

// Random positive serials, so certificates of different runs never share issuer and serial.
function newSerial() {
    const bytes = crypto.randomBytes(16);
    bytes[0] &= 0x7f;
    return '0x' + bytes.toString('hex');
}

function openssl(args, dir) {
    try {
        execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
        const detail = error.code === 'ENOENT'
            ? 'the openssl command was not found'
            : String(error.stderr || error.message).trim();
        throw new Error(`openssl ${args[0]} failed: ${detail}`);
    }
}

/** Writes the CA and the server certificate into dir and returns their file names. */
function makeCertificates(dir) {
    const files = {
        caKeyFile: path.join(dir, 'ca-key.pem'),
        caFile: path.join(dir, 'ca.pem'),
        keyFile: path.join(dir, 'server-key.pem'),
        certFile: path.join(dir, 'server.pem'),
    };
    const caConfig = path.join(dir, 'ca.cnf');
    const serverConfig = path.join(dir, 'server.cnf');

    fs.writeFileSync(files.caKeyFile, newKeyPem(), { mode: 0o600 });
    fs.writeFileSync(files.keyFile, newKeyPem(), { mode: 0o600 });
    fs.writeFileSync(caConfig, CA_CONFIG);
    fs.writeFileSync(serverConfig, SERVER_CONFIG);

    openssl(['req', '-x509', '-new', '-config', caConfig, '-key', files.caKeyFile, '-sha256',
             '-days', '2', '-set_serial', newSerial(), '-out', files.caFile], dir);
    openssl(['req', '-x509', '-new', '-config', serverConfig, '-key', files.keyFile,
             '-CA', files.caFile, '-CAkey', files.caKeyFile, '-sha256', '-days', '2',
             '-set_serial', newSerial(), '-out', files.certFile], dir);
    return files;
}

module.exports = { makeCertificates };
