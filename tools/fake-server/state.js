'use strict';
// Everything the fake server remembers between requests: the request log, scripted
// responses and content placed by tests.

const { RequestLog } = require('./requestlog');

const key = (origin, path) => `${origin} ${path}`;

class ServerState {
    constructor() {
        this.log = new RequestLog();
        this.scripts = new Map();
        this.statics = new Map();
    }

    /** Replaces the scripted sequence of a path; an empty sequence removes it. */
    setScript(origin, path, steps) {
        if (steps.length > 0)
            this.scripts.set(key(origin, path), [...steps]);
        else
            this.scripts.delete(key(origin, path));
    }

    /** The next scripted step for a request to path, or null once the sequence is used up. */
    takeScriptStep(origin, path) {
        const steps = this.scripts.get(key(origin, path));
        if (! steps)
            return null;
        const step = steps.shift();
        if (steps.length === 0)
            this.scripts.delete(key(origin, path));
        return step;
    }

    putStatic(origin, path, content) {
        this.statics.set(key(origin, path), content);
    }

    getStatic(origin, path) {
        return this.statics.get(key(origin, path));
    }

    /** Removes one placed file, or all of the origin's when path is undefined. */
    deleteStatic(origin, path) {
        if (path !== undefined) {
            this.statics.delete(key(origin, path));
            return;
        }
        for (const name of [...this.statics.keys()])
            if (name.startsWith(`${origin} `))
                this.statics.delete(name);
    }

    /** Scripts and the log go; placed content stays, as a suite may place it once for all its tests. */
    reset() {
        this.scripts.clear();
        this.log.clear();
    }
}

module.exports = { ServerState };
