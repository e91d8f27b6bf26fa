#!/usr/bin/env node
'use strict';
// Stand-in for the maker's servers in tests: the application server and the account server,
// each on its own HTTPS port of 127.0.0.1 (HTTP/2 and HTTP/1.1 by ALPN), with a test CA made
// at start. Prints one JSON line with the ports and certificate files on stdout, then runs
// until standard input closes or a SIGTERM/SIGINT arrives. See README.md.
//
//   node server.js [--ignore-stdin]      FAKE_SERVER_VERBOSE=1 logs requests to stderr

const fs = require('fs');
const http2 = require('http2');
const os = require('os');
const path = require('path');

const { makeCertificates } = require('./certs');
const { handleControl } = require('./control');
const { abortStream, isGone, sendStep } = require('./respond');
const { parseUrlEncoded, splitUrl } = require('./requestlog');
const routes = require('./routes');
const { ServerState } = require('./state');

const verbose = process.env.FAKE_SERVER_VERBOSE === '1';
const debug = verbose ? (...parts) => console.error('fake server:', ...parts) : () => {};

const state = new ServerState();
let nextConnectionId = 1;

/** The TLS connections of one origin, numbered in the order they were accepted. */
class ConnectionTracker {
    constructor() {
        this.sockets = new Set();
        this.sessions = new Set();
        this.ids = new WeakMap();
        this.sessionSockets = new WeakMap();
    }

    watch(server) {
        // Ahead of the HTTP/2 module's own listener, so a socket is known when its session appears.
        server.prependListener('secureConnection', (socket) => {
            this.ids.set(socket, nextConnectionId++);
            this.sockets.add(socket);
            socket.on('error', (error) => debug('socket error:', error.message));
            socket.on('close', () => this.sockets.delete(socket));
        });
        server.on('session', (session) => {
            this.sessions.add(session);
            session.on('error', (error) => debug('session error:', error.message));
            session.on('close', () => this.sessions.delete(session));
            // A session shows its socket only through a proxy; the client's port tells which.
            const port = session.socket && session.socket.remotePort;
            for (const socket of this.sockets)
                if (socket.remotePort === port)
                    this.sessionSockets.set(session, socket);
        });
        server.on('connection', (socket) => {
            // Raw TCP, before TLS: destroyed at shutdown along with the rest.
            this.sockets.add(socket);
            socket.on('error', (error) => debug('tcp error:', error.message));
            socket.on('close', () => this.sockets.delete(socket));
        });
        server.on('tlsClientError', (error) => debug('TLS handshake failed:', error.message));
        server.on('sessionError', (error) => debug('session error:', error.message));
        server.on('clientError', (error, socket) => {
            debug('HTTP/1.1 client error:', error.message);
            socket.destroy();
        });
    }

    socketOfSession(session) {
        return session ? this.sessionSockets.get(session) : undefined;
    }

    connectionIdOf(req) {
        const socket = req.httpVersionMajor === 2 ? this.socketOfSession(req.stream && req.stream.session)
                                                  : req.socket;
        return (socket && this.ids.get(socket)) || 0;
    }

    destroyAll() {
        for (const session of this.sessions)
            session.destroy();
        for (const socket of this.sockets)
            socket.destroy();
    }
}

function readBody(req) {
    return new Promise((resolve) => {
        const chunks = [];
        let settled = false;
        const settle = (complete) => {
            if (! settled) {
                settled = true;
                resolve({ body: Buffer.concat(chunks), complete });
            }
        };
        req.on('data', (chunk) => chunks.push(chunk));
        req.on('end', () => settle(true));
        req.on('close', () => settle(false));
        req.on('error', () => settle(false));
    });
}

function notFound(path) {
    return { status: 404, json: { error: 'not found', path } };
}

async function normalAnswer(context) {
    const { origin, method, path } = context;
    if (method === 'GET' || method === 'HEAD') {
        const content = state.getStatic(origin, path);
        if (content)
            return { status: 200, headers: { 'content-type': 'application/octet-stream' }, body: content };
    }
    const handler = routes.findRoute(origin, method, path);
    if (! handler)
        return notFound(path);
    try {
        return (await handler(context)) || notFound(path);
    } catch (error) {
        console.error(`fake server: handler for ${method} ${path} failed: ${error.stack || error}`);
        return { status: 500, json: { error: String(error.message || error) } };
    }
}

async function onRequest(origin, tracker, req, res) {
    req.on('error', (error) => debug('request error:', error.message));
    res.on('error', (error) => debug('response error:', error.message));
    if (req.stream)
        req.stream.on('error', (error) => debug('stream error:', error.message));

    const { path, rawQuery } = splitUrl(req.url);
    const { body, complete } = await readBody(req);

    if (origin === 'app' && path.startsWith('/_test/')) {
        if (complete && ! isGone(req, res)) {
            const answer = handleControl(state, req.method, path, rawQuery, body);
            await sendStep(req, res, answer, tracker);
        }
        return;
    }

    const context = {
        origin,
        method: req.method,
        path,
        rawQuery,
        query: parseUrlEncoded(rawQuery),
        httpVersion: req.httpVersion,
        connectionId: tracker.connectionIdOf(req),
        headers: { ...req.headers },
    };
    const entry = state.log.add(context, body, complete);
    debug(`#${entry.seq} ${origin} ${req.method} ${req.url} HTTP/${req.httpVersion}`
          + ` connection ${entry.connectionId} body ${body.length}${complete ? '' : ' (incomplete)'}`);
    if (! complete)
        return;

    const scripted = state.takeScriptStep(origin, path);
    let step = scripted && ! scripted.passThrough
        ? scripted
        : await normalAnswer({ ...context, body, form: entry.form, state });
    // A passed-through step may still hold its normal answer back.
    if (scripted && scripted.passThrough && scripted.delayMs)
        step = { ...step, delayMs: (step.delayMs || 0) + scripted.delayMs };
    await sendStep(req, res, step, tracker);
}

function startOrigin(origin, tls) {
    const server = http2.createSecureServer({
        ...tls,
        allowHTTP1: true,
        maxSessionMemory: 256,
    });
    const tracker = new ConnectionTracker();
    tracker.watch(server);
    server.on('request', (req, res) => {
        onRequest(origin, tracker, req, res).catch((error) => {
            console.error(`fake server: ${req.method} ${req.url} failed: ${error.stack || error}`);
            if (! isGone(req, res))
                abortStream(req, res);
        });
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => resolve({ server, tracker, port: server.address().port }));
    });
}

// Later work adds the maker's endpoints as modules in endpoints/, each exporting
// register({ addRoute, state }).
function loadEndpoints() {
    const folder = path.join(__dirname, 'endpoints');
    if (! fs.existsSync(folder))
        return;
    for (const name of fs.readdirSync(folder).filter((file) => file.endsWith('.js')).sort()) {
        const endpoint = require(path.join(folder, name));
        if (typeof endpoint.register === 'function')
            endpoint.register({ addRoute: routes.addRoute, state });
    }
}

async function main() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-fake-server-'));
    fs.chmodSync(dir, 0o700);
    const origins = [];
    let stopping = false;

    const stop = (code) => {
        if (stopping)
            return;
        stopping = true;
        for (const { server, tracker } of origins) {
            server.close();
            tracker.destroyAll();
        }
        fs.rmSync(dir, { recursive: true, force: true });
        process.exit(code);
    };

    try {
        loadEndpoints();
        const files = makeCertificates(dir);
        const tls = { key: fs.readFileSync(files.keyFile), cert: fs.readFileSync(files.certFile) };
        origins.push(await startOrigin('app', tls));
        origins.push(await startOrigin('account', tls));

        for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP'])
            process.on(signal, () => stop(0));
        if (! process.argv.includes('--ignore-stdin')) {
            process.stdin.on('end', () => stop(0));
            process.stdin.on('close', () => stop(0));
            process.stdin.on('error', () => stop(0));
            process.stdin.resume();
        }
        // A test that stops reading our stdout must not bring us down.
        process.stdout.on('error', () => {});

        const [app, account] = origins;
        process.stdout.write(JSON.stringify({
            appPort: app.port,
            accountPort: account.port,
            appUrl: `https://127.0.0.1:${app.port}`,
            accountUrl: `https://127.0.0.1:${account.port}`,
            caFile: files.caFile,
            certFile: files.certFile,
            keyFile: files.keyFile,
            dir,
        }) + '\n');
        debug(`application server on ${app.port}, account server on ${account.port}, files in ${dir}`);
    } catch (error) {
        console.error(`fake server: cannot start: ${error.message || error}`);
        stop(1);
    }

    // A fault in one request must not end a test run that depends on the others.
    process.on('uncaughtException', (error) => console.error(`fake server: ${error.stack || error}`));
}

main();
