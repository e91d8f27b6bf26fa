'use strict';
// The endpoints each origin serves, as a table of handlers.
//
// A handler gets the request context and returns (or resolves to) a response step, the same
// object a test may script: { status, headers, body | bodyBase64 | json, delayMs, drip,
// truncateAfter, reset, drop }. Returning null or undefined answers 404.
//
// The context: { origin, method, path, rawQuery, query, headers, body (Buffer), form,
// httpVersion, connectionId, server } where server gives access to the shared state
// (statics, the request log).
//
//   addRoute('app', 'GET', '/api/thing', (ctx) => ({ json: { ok: true } }));
//   addRoute('app', 'GET', '/files/', handler, { prefix: true });
//
// An exact path wins over a prefix; among prefixes the longest wins. Method '*' matches any
// method; a HEAD request falls back to the GET handler and is answered without a body.

const ORIGINS = ['app', 'account'];

const routes = {};
for (const origin of ORIGINS)
    routes[origin] = { exact: new Map(), prefixes: [] };

function checkOrigin(origin) {
    if (! ORIGINS.includes(origin))
        throw new Error(`unknown origin "${origin}" (expected ${ORIGINS.join(' or ')})`);
}

function addRoute(origin, method, path, handler, { prefix = false } = {}) {
    checkOrigin(origin);
    if (typeof handler !== 'function')
        throw new Error(`handler for ${method} ${path} is not a function`);
    method = method.toUpperCase();
    const table = routes[origin];
    if (prefix) {
        table.prefixes.push({ method, prefix: path, handler });
        table.prefixes.sort((a, b) => b.prefix.length - a.prefix.length);
    } else {
        table.exact.set(`${method} ${path}`, handler);
    }
}

function findForMethod(table, method, path) {
    const exact = table.exact.get(`${method} ${path}`) || table.exact.get(`* ${path}`);
    if (exact)
        return exact;
    for (const entry of table.prefixes)
        if ((entry.method === method || entry.method === '*') && path.startsWith(entry.prefix))
            return entry.handler;
    return null;
}

/** The handler for a request, or null. */
function findRoute(origin, method, path) {
    const table = routes[origin];
    if (! table)
        return null;
    const handler = findForMethod(table, method, path);
    if (handler || method !== 'HEAD')
        return handler;
    return findForMethod(table, 'GET', path);
}

module.exports = { ORIGINS, routes, addRoute, findRoute };
