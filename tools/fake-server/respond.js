'use strict';
// Writes a response step (scripted, or returned by a handler) on HTTP/2 or HTTP/1.1,
// including the faults a client must survive.

const http2 = require('http2');

const STEP_KEYS = new Set(['status', 'headers', 'body', 'bodyBase64', 'json', 'delayMs', 'drip',
                           'truncateAfter', 'reset', 'drop', 'passThrough', 'endless']);

// HTTP/2 forbids connection-specific header fields; Node throws on them.
const CONNECTION_HEADERS = new Set(['connection', 'keep-alive', 'proxy-connection',
                                    'transfer-encoding', 'upgrade']);

const isCount = (value) => Number.isInteger(value) && value >= 0;

/** Null when step is a valid response step, else the reason. */
function validateStep(step) {
    if (step === null || typeof step !== 'object' || Array.isArray(step))
        return 'a response step must be an object';
    for (const key of Object.keys(step))
        if (! STEP_KEYS.has(key))
            return `unknown key "${key}" (known: ${[...STEP_KEYS].join(', ')})`;
    if ('status' in step && ! (Number.isInteger(step.status) && step.status >= 200 && step.status <= 599))
        return 'status must be an integer from 200 to 599';
    if ('headers' in step && (step.headers === null || typeof step.headers !== 'object' || Array.isArray(step.headers)))
        return 'headers must be an object';
    const bodies = ['body', 'bodyBase64', 'json'].filter((key) => key in step);
    if (bodies.length > 1)
        return `only one of body, bodyBase64 and json may be given (got ${bodies.join(', ')})`;
    if ('body' in step && typeof step.body !== 'string')
        return 'body must be text (use bodyBase64 for bytes)';
    if ('bodyBase64' in step && typeof step.bodyBase64 !== 'string')
        return 'bodyBase64 must be text';
    if ('delayMs' in step && ! isCount(step.delayMs))
        return 'delayMs must be a whole number of milliseconds';
    if ('truncateAfter' in step && ! isCount(step.truncateAfter))
        return 'truncateAfter must be a byte count';
    if ('endless' in step && (step.endless !== true || bodyOf(step).length === 0 || 'truncateAfter' in step || 'drip' in step))
        return 'endless must be true, with a body that is not empty, and without truncateAfter or drip';
    if ('drip' in step) {
        const drip = step.drip;
        if (drip === null || typeof drip !== 'object' || ! (isCount(drip.bytes) && drip.bytes > 0)
            || ! isCount(drip.intervalMs))
            return 'drip must be { "bytes": n > 0, "intervalMs": t }';
    }
    return null;
}

function bodyOf(step) {
    if ('json' in step)
        return Buffer.from(JSON.stringify(step.json));
    if ('bodyBase64' in step)
        return Buffer.from(step.bodyBase64, 'base64');
    if (Buffer.isBuffer(step.body))
        return step.body;
    return Buffer.from(step.body || '', 'utf8');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const isHttp2 = (req) => req.httpVersionMajor === 2;

/** True when the client can no longer be answered on this request. */
function isGone(req, res) {
    if (isHttp2(req))
        return ! req.stream || req.stream.destroyed || req.stream.closed;
    return ! res.socket || res.socket.destroyed;
}

/** Ends the stream abnormally: RST_STREAM on HTTP/2, the socket on HTTP/1.1. */
function abortStream(req, res) {
    if (isHttp2(req)) {
        if (req.stream && ! req.stream.destroyed)
            req.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
    } else if (res.socket) {
        res.socket.destroy();
    }
}

/** Closes the whole connection without a word: no GOAWAY, no TLS close_notify. */
function dropConnection(req, res, connections) {
    const socket = isHttp2(req) ? connections.socketOfSession(req.stream && req.stream.session)
                                : res.socket;
    if (socket)
        socket.destroy();
    else if (isHttp2(req) && req.stream && req.stream.session)
        req.stream.session.destroy();
}

function writeChunk(res, chunk) {
    return new Promise((resolve) => {
        if (chunk.length === 0)
            return resolve();
        res.write(chunk, () => resolve());
    });
}

function responseHeaders(req, step, body, bodyAllowed) {
    const headers = {};
    let hasLength = false;
    let hasType = false;
    for (const [name, value] of Object.entries(step.headers || {})) {
        const lower = name.toLowerCase();
        if (isHttp2(req) && CONNECTION_HEADERS.has(lower))
            continue;
        hasLength = hasLength || lower === 'content-length';
        hasType = hasType || lower === 'content-type';
        if (value !== null) // null leaves the header out, an automatic one included
            headers[lower] = value;
    }
    if (! hasType && 'json' in step)
        headers['content-type'] = 'application/json';
    if (! hasLength && bodyAllowed && ! step.endless)
        headers['content-length'] = String(body.length);
    return headers;
}

/**
    Answers req with step. connections maps HTTP/2 sessions to their sockets (for drop).
    Resolves when the answer is complete or abandoned; never rejects.
*/
async function sendStep(req, res, step, connections) {
    try {
        if (step.delayMs)
            await sleep(step.delayMs);
        if (isGone(req, res))
            return;
        if (step.drop)
            return dropConnection(req, res, connections);
        if (step.reset)
            return abortStream(req, res);

        const status = step.status || 200;
        const bodyAllowed = status !== 204 && status !== 205 && status !== 304;
        const body = bodyAllowed ? bodyOf(step) : Buffer.alloc(0);
        res.writeHead(status, responseHeaders(req, step, body, bodyAllowed));

        if (req.method === 'HEAD' || ! bodyAllowed) {
            res.end();
            return;
        }

        const truncated = step.truncateAfter !== undefined && step.truncateAfter < body.length;
        const payload = truncated ? body.subarray(0, step.truncateAfter) : body;

        if (truncated && payload.length === 0)
            res.flushHeaders();

        if (step.endless) {
            // The body again and again, in pieces of about 64 KiB, until the client goes away.
            const piece = Buffer.concat(Array(Math.max(1, Math.ceil(65536 / payload.length))).fill(payload));
            while (! isGone(req, res))
                await writeChunk(res, piece);
            return;
        }

        if (step.drip) {
            for (let offset = 0; offset < payload.length; offset += step.drip.bytes) {
                if (offset > 0)
                    await sleep(step.drip.intervalMs);
                if (isGone(req, res))
                    return;
                await writeChunk(res, payload.subarray(offset, offset + step.drip.bytes));
            }
        } else {
            await writeChunk(res, payload);
        }

        if (truncated) {
            // Let the bytes already written leave before the stream is torn down: nghttp2 sends a
            // queued RST_STREAM ahead of queued DATA.
            await sleep(20);
            abortStream(req, res);
        } else if (! isGone(req, res)) {
            res.end();
        }
    } catch (error) {
        if (! isGone(req, res))
            abortStream(req, res);
        console.error(`fake server: answering ${req.method} ${req.url} failed: ${error.stack || error}`);
    }
}

module.exports = { abortStream, isGone, sendStep, validateStep, STEP_KEYS };
