'use strict';
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and final exclusive-or
// 0xFFFFFFFF), written here on its own so that the file lists' checksums do not come from the
// code they are meant to check. crc32c(Buffer.from('123456789')) === 0xE3069283.

const TABLE = new Uint32Array(256);
for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k)
        c = (c & 1) ? (0x82F63B78 ^ (c >>> 1)) : (c >>> 1);
    TABLE[n] = c >>> 0;
}

/** The unsigned checksum of the bytes, continued from a previous one (0 for none). */
function crc32c(bytes, previous = 0) {
    let crc = (previous ^ 0xFFFFFFFF) >>> 0;
    for (let i = 0; i < bytes.length; ++i)
        crc = TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
    return (crc ^ 0xFFFFFFFF) >>> 0;
}

if (crc32c(Buffer.from('123456789')) !== 0xE3069283)
    throw new Error('crc32c: check value wrong');

module.exports = { crc32c };
