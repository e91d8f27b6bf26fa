'use strict';
// The control interface under /_test/ on the application origin: tests script responses,
// place content and read the request log through it. JSON in, JSON out.

const { ORIGINS } = require('./routes');
const { validateStep } = require('./respond');

class ControlError extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

function parseJson(body) {
    try {
        return JSON.parse(body.toString('utf8'));
    } catch (error) {
        throw new ControlError(400, `body is not JSON: ${error.message}`);
    }
}

function checkOrigin(origin) {
    if (! ORIGINS.includes(origin))
        throw new ControlError(400, `unknown origin "${origin}" (expected ${ORIGINS.join(' or ')})`);
    return origin;
}

function checkPath(path, what) {
    if (typeof path !== 'string' || ! path.startsWith('/'))
        throw new ControlError(400, `${what} must be a path starting with "/"`);
    if (path.includes('?'))
        throw new ControlError(400, `${what} must not hold a query`);
    return path;
}

function refuseControlPath(origin, path) {
    if (origin === 'app' && path.startsWith('/_test/'))
        throw new ControlError(400, 'paths under /_test/ belong to the control interface');
}

const handlers = {
    'GET /_test/health': () => ({ ok: true }),

    'GET /_test/requests': (state, query) => {
        const origin = query.get('origin') === null ? undefined : checkOrigin(query.get('origin'));
        const path = query.get('path') === null ? undefined : query.get('path');
        return state.log.select({ path, origin });
    },

    'DELETE /_test/requests': (state) => {
        state.log.clear();
        return { ok: true };
    },

    'POST /_test/script': (state, query, body) => {
        const request = parseJson(body);
        if (request === null || typeof request !== 'object' || Array.isArray(request))
            throw new ControlError(400, 'body must be an object');
        const origin = checkOrigin(request.origin === undefined ? 'app' : request.origin);
        const path = checkPath(request.path, 'path');
        refuseControlPath(origin, path);
        if (! Array.isArray(request.responses))
            throw new ControlError(400, 'responses must be an array');
        request.responses.forEach((step, index) => {
            const problem = validateStep(step);
            if (problem)
                throw new ControlError(400, `responses[${index}]: ${problem}`);
        });
        state.setScript(origin, path, request.responses);
        return { ok: true, queued: request.responses.length };
    },

    'POST /_test/reset': (state) => {
        state.reset();
        return { ok: true };
    },

    'PUT /_test/static': (state, query, body) => {
        const origin = checkOrigin(query.get('origin') || 'app');
        const path = checkPath(query.get('path'), 'the query parameter path');
        refuseControlPath(origin, path);
        state.putStatic(origin, path, body);
        return { ok: true, length: body.length };
    },

    'DELETE /_test/static': (state, query) => {
        const origin = checkOrigin(query.get('origin') || 'app');
        const path = query.get('path') === null ? undefined : query.get('path');
        state.deleteStatic(origin, path);
        return { ok: true };
    },
};

const knownPaths = new Set(Object.keys(handlers).map((name) => name.split(' ')[1]));

/** Answers a control request: { status, json }. */
function handleControl(state, method, path, rawQuery, body) {
    const handler = handlers[`${method} ${path}`];
    if (! handler) {
        if (knownPaths.has(path))
            return { status: 405, json: { error: `${method} is not allowed on ${path}` } };
        return { status: 404, json: { error: `no control endpoint ${path}` } };
    }
    try {
        return { status: 200, json: handler(state, new URLSearchParams(rawQuery), body) };
    } catch (error) {
        if (error instanceof ControlError)
            return { status: error.status, json: { error: error.message } };
        throw error;
    }
}

module.exports = { handleControl };
