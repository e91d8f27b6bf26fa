'use strict';
// The crash dump upload on the application server, for the tests of the crash reporter.
//
//   POST /crash/          multipart form: product, platform, version, userID and the file
//                         field "files" (the zipped dump). Answers {"status":"success"} when
//                         every field is there and the file is not empty, otherwise
//                         {"status":"error","message":…}. The upload is kept.
//   GET  /crash/last      the last upload kept: {"fields":[[name, value], …] in body order
//                         (a file as {"filename","contentType","length","sha256"}),
//                         "fileBase64": the bytes of the "files" field}; 404 before the first
//   GET  /crash/last.zip  the bytes of that file as application/zip; 404 before the first
//
// Scripted replies (POST /_test/script for "/crash/") stand in for the server's failures; a
// scripted reply does not reach this handler, so the kept upload stays the previous one.

const crypto = require('crypto');

const REQUIRED = ['product', 'platform', 'version', 'userID'];

let lastUpload = null;

function headerParameter(value, name) {
    const pattern = new RegExp(`(?:^|;)\\s*${name}\\s*=\\s*(?:"((?:[^"\\\\]|\\\\.)*)"|([^;\\s]*))`, 'i');
    const match = pattern.exec(value || '');
    if (! match)
        return undefined;
    return match[1] !== undefined ? match[1].replace(/\\(.)/g, '$1') : match[2];
}

/** The parts of a multipart body in order, each { name, filename, contentType, content }, or
    null when the body is malformed. */
function parseParts(body, boundary) {
    const delimiter = Buffer.from(`--${boundary}`);
    const separator = Buffer.concat([Buffer.from('\r\n'), delimiter]);
    const parts = [];

    let position = body.indexOf(delimiter);
    if (position < 0)
        return null;

    for (;;) {
        position += delimiter.length;
        if (body.subarray(position, position + 2).toString() === '--')
            return parts;
        if (body.subarray(position, position + 2).toString() !== '\r\n')
            return null;
        position += 2;

        const headerEnd = body.indexOf('\r\n\r\n', position);
        if (headerEnd < 0)
            return null;
        const headers = {};
        for (const line of body.subarray(position, headerEnd).toString('utf8').split('\r\n')) {
            const colon = line.indexOf(':');
            if (colon > 0)
                headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
        }
        const next = body.indexOf(separator, headerEnd + 4);
        if (next < 0)
            return null;

        const disposition = headers['content-disposition'];
        parts.push({
            name: headerParameter(disposition, 'name'),
            filename: headerParameter(disposition, 'filename'),
            contentType: headers['content-type'],
            content: body.subarray(headerEnd + 4, next),
        });
        position = next + 2;
    }
}

function refuse(message) {
    return { json: { status: 'error', message } };
}

function upload(ctx) {
    const contentType = ctx.headers['content-type'] || '';
    const boundary = headerParameter(contentType, 'boundary');
    if (contentType.split(';')[0].trim().toLowerCase() !== 'multipart/form-data' || ! boundary)
        return refuse('expected multipart/form-data');

    const parts = parseParts(ctx.body, boundary);
    if (! parts)
        return refuse('malformed multipart body');

    const fields = parts.map((part) => [part.name, part.filename === undefined
        ? part.content.toString('utf8')
        : { filename: part.filename,
            contentType: part.contentType || 'application/octet-stream',
            length: part.content.length,
            sha256: crypto.createHash('sha256').update(part.content).digest('hex') }]);
    const file = parts.find((part) => part.name === 'files' && part.filename !== undefined);
    lastUpload = { fields, file: file ? Buffer.from(file.content) : null };

    const missing = REQUIRED.filter((name) => ! parts.some((part) => part.name === name && part.filename === undefined));
    if (missing.length > 0)
        return refuse(`missing field ${missing.join(', ')}`);
    if (! file || file.content.length === 0)
        return refuse('missing file "files"');
    return { json: { status: 'success' } };
}

module.exports.register = ({ addRoute }) => {
    addRoute('app', 'POST', '/crash/', upload);
    addRoute('app', 'GET', '/crash/last', () => (lastUpload === null ? null : {
        json: { fields: lastUpload.fields, fileBase64: lastUpload.file ? lastUpload.file.toString('base64') : null },
    }));
    addRoute('app', 'GET', '/crash/last.zip', () => (lastUpload === null || ! lastUpload.file ? null : {
        headers: { 'content-type': 'application/zip' },
        body: lastUpload.file,
    }));
};
