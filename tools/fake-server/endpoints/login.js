'use strict';
// Sign-in and sign-out on the application server, for the tests of the account login.
//
//   GET|POST /login/halvane/   form fields username, password, avatar (MD5 of the picture the
//                              client holds); without a username the session cookie signs in
//   GET|POST /logout/          ends the session named by the cookie
//
// A sign-in that succeeds answers {"status":"success"} with the files the client keeps:
// credentials_halvane_json (username, firstname, fullname), cookies_halvane_json and avatar_png
// (Base64; left out when the client's avatar digest already matches), and sets two cookies: the
// persistent session (its expires date holds a comma) and a session-only one. A refusal answers
// 200 with {"status":"error","message":…}. Sign-out answers {"status":"success"} and deletes the
// session cookie.
//
// Fixture users (USERS below): ada@example.com / "correct horse+battery",
// jörg@example.com / "grüße a b+c".

const crypto = require('crypto');

const APP_WORD = 'halvane';
const SESSION_COOKIE = `${APP_WORD}_session`;
const CSRF_COOKIE = `${APP_WORD}_csrf`;
const SESSION_EXPIRES = 'Wed, 21 Oct 2037 07:28:00 GMT';

// A 1 × 1 PNG.
const AVATAR = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
    'base64');
const AVATAR_MD5 = crypto.createHash('md5').update(AVATAR).digest('hex');

const USERS = [
    { username: 'ada@example.com', password: 'correct horse+battery', firstname: 'Ada', fullname: 'Ada Lovelace' },
    { username: 'jörg@example.com', password: 'grüße a b+c', firstname: 'Jörg', fullname: 'Jörg Müller' },
];

function single(value) {
    return Array.isArray(value) ? value[0] : value;
}

/** The request's cookies as name -> value. */
function requestCookies(ctx) {
    const cookies = {};
    const header = [].concat(ctx.headers.cookie || []).join('; ');
    for (const pair of header.split(';')) {
        const at = pair.indexOf('=');
        if (at > 0)
            cookies[pair.slice(0, at).trim()] = pair.slice(at + 1).trim();
    }
    return cookies;
}

const refusal = (message) => ({ json: { status: 'error', message } });

const sessions = new Map(); // token -> user

/** The user whose session cookie the request carries, or undefined. */
function sessionUser(ctx) {
    return sessions.get(requestCookies(ctx)[SESSION_COOKIE]);
}

module.exports.register = ({ addRoute }) => {
    const signedIn = (user, form) => {
        const token = crypto.randomBytes(12).toString('hex');
        sessions.set(token, user);
        const json = {
            status: 'success',
            [`credentials_${APP_WORD}_json`]: {
                username: user.username,
                firstname: user.firstname,
                fullname: user.fullname,
            },
            [`cookies_${APP_WORD}_json`]: { [SESSION_COOKIE]: { value: token } },
        };
        if (single(form.avatar) !== AVATAR_MD5)
            json.avatar_png = AVATAR.toString('base64');
        return {
            json,
            headers: {
                'set-cookie': [
                    `${SESSION_COOKIE}=${token}; expires=${SESSION_EXPIRES}; path=/; secure; HttpOnly`,
                    `${CSRF_COOKIE}=${crypto.randomBytes(6).toString('hex')}; path=/; secure`,
                ],
            },
        };
    };

    addRoute('app', '*', `/login/${APP_WORD}/`, (ctx) => {
        const form = ctx.form || {};
        const name = single(form.username);
        if (name === undefined || name === '') {
            const user = sessionUser(ctx);
            return user ? signedIn(user, form) : refusal('Your session has expired. Please sign in again.');
        }
        const password = single(form.password);
        if (password === undefined || password === '')
            return refusal('Please enter your password.');
        const user = USERS.find((candidate) => candidate.username === name);
        if (! user || user.password !== password)
            return refusal('Wrong e-mail address or password.');
        return signedIn(user, form);
    });

    addRoute('app', '*', '/logout/', (ctx) => {
        sessions.delete(requestCookies(ctx)[SESSION_COOKIE]);
        return {
            json: { status: 'success' },
            headers: { 'set-cookie': [`${SESSION_COOKIE}=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`] },
        };
    });
};

module.exports.AVATAR_MD5 = AVATAR_MD5;
module.exports.sessionUser = sessionUser;
