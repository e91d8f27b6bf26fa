'use strict';
// The version history on the account server.
//
//   POST /version/   form fields "family" and "version" (application/x-www-form-urlencoded):
//                    a Markdown text naming both (text/markdown); 400 without either field
//
// An empty reply, a slow one or a failure is scripted like any other path (origin "account").

function single(value) {
    return Array.isArray(value) ? value[0] : value;
}

module.exports.register = ({ addRoute }) => {
    addRoute('account', 'POST', '/version/', (ctx) => {
        const form = ctx.form || {};
        const family = single(form.family);
        const version = single(form.version);
        if (! family || ! version)
            return { status: 400, body: 'family and version are required' };
        return {
            headers: { 'content-type': 'text/markdown; charset=utf-8' },
            body: `# ${family} ${version}\n\n## What is new\n\n- Version ${version} of ${family}.\n`,
        };
    });
};
