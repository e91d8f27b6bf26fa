'use strict';
// What the request log records of each request, and the parsing of query strings and form
// bodies that goes with it.

const crypto = require('crypto');

function sha256(buffer) {
    return crypto.createHash('sha256').update(buffer).digest('hex');
}

// Repeated names keep every value: the first makes a string, a second turns it into an array.
function addField(fields, name, value) {
    if (! Object.prototype.hasOwnProperty.call(fields, name))
        fields[name] = value;
    else if (Array.isArray(fields[name]))
        fields[name].push(value);
    else
        fields[name] = [fields[name], value];
}

function parseUrlEncoded(text) {
    const fields = Object.create(null);
    for (const [name, value] of new URLSearchParams(text))
        addField(fields, name, value);
    return { ...fields };
}

// A parameter of a header value such as `form-data; name="a"; filename="b c.txt"`.
function headerParameter(value, name) {
    const pattern = new RegExp(`(?:^|;)\\s*${name}\\s*=\\s*(?:"((?:[^"\\\\]|\\\\.)*)"|([^;\\s]*))`, 'i');
    const match = pattern.exec(value);
    if (! match)
        return undefined;
    return match[1] !== undefined ? match[1].replace(/\\(.)/g, '$1') : match[2];
}

function parsePartHeaders(text) {
    const headers = {};
    for (const line of text.split('\r\n')) {
        const colon = line.indexOf(':');
        if (colon > 0)
            headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    return headers;
}

/** Fields of a multipart/form-data body; files are described, not kept. Null when malformed. */
function parseMultipart(body, boundary) {
    const delimiter = Buffer.from(`--${boundary}`);
    const fields = Object.create(null);

    let position = body.indexOf(delimiter);
    if (position < 0)
        return null;

    for (;;) {
        position += delimiter.length;
        if (body.subarray(position, position + 2).toString() === '--')
            break; // closing delimiter
        if (body.subarray(position, position + 2).toString() !== '\r\n')
            return null;
        position += 2;

        const headerEnd = body.indexOf('\r\n\r\n', position);
        if (headerEnd < 0)
            return null;
        const headers = parsePartHeaders(body.subarray(position, headerEnd).toString('utf8'));
        const contentStart = headerEnd + 4;
        const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), contentStart);
        if (next < 0)
            return null;
        const content = body.subarray(contentStart, next);

        const disposition = headers['content-disposition'] || '';
        const name = headerParameter(disposition, 'name');
        const filename = headerParameter(disposition, 'filename');
        if (name !== undefined) {
            if (filename !== undefined) {
                addField(fields, name, {
                    filename,
                    contentType: headers['content-type'] || 'application/octet-stream',
                    length: content.length,
                    sha256: sha256(content),
                });
            } else {
                addField(fields, name, content.toString('utf8'));
            }
        }
        position = next + 2;
    }
    return { ...fields };
}

/** Form fields of a body, or undefined when it is not a form. */
function parseForm(contentType, body) {
    if (! contentType)
        return undefined;
    const mediaType = contentType.split(';')[0].trim().toLowerCase();
    if (mediaType === 'application/x-www-form-urlencoded')
        return parseUrlEncoded(body.toString('utf8'));
    if (mediaType === 'multipart/form-data') {
        const boundary = headerParameter(contentType, 'boundary');
        return boundary ? parseMultipart(body, boundary) : null;
    }
    return undefined;
}

function splitUrl(url) {
    const question = url.indexOf('?');
    return question < 0 ? { path: url, rawQuery: '' }
                        : { path: url.slice(0, question), rawQuery: url.slice(question + 1) };
}

class RequestLog {
    constructor() {
        this.entries = [];
        this.sequence = 0;
    }

    clear() {
        this.entries = [];
    }

    add(fields, body, complete) {
        const now = Date.now();
        const entry = {
            seq: ++this.sequence,
            time: new Date(now).toISOString(),
            timeMs: now,
            ...fields,
            bodyLength: body.length,
            bodySha256: sha256(body),
            complete,
        };
        const form = parseForm(fields.headers['content-type'], body);
        if (form !== undefined)
            entry.form = form;
        this.entries.push(entry);
        return entry;
    }

    select({ path, origin } = {}) {
        return this.entries.filter((entry) => (path === undefined || entry.path === path)
                                              && (origin === undefined || entry.origin === origin));
    }
}

module.exports = { RequestLog, parseUrlEncoded, parseForm, splitUrl, sha256 };
