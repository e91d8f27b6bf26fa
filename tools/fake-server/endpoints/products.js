'use strict';
// The catalogue of the products the signed-in account owns.
//
//   GET    /products/owned/?includeExpired=1   the catalogue generated from the description
//                                  (catalogue.js); 401 {"error":…} without a valid session cookie
//   POST   /products/catalogue     replaces the description with the JSON body; answers {"ok":true}
//   DELETE /products/catalogue     back to the default description
//   GET    /products/catalogue     the description in use
//
// The description is not cleared by /_test/reset: a test sets the one it needs.

const catalogue = require('../catalogue');
const { sessionUser } = require('./login');

module.exports.register = ({ addRoute }) => {
    addRoute('app', 'GET', '/products/owned/', (ctx) => {
        if (! sessionUser(ctx))
            return { status: 401, json: { error: 'not signed in' } };
        return { json: catalogue.buildCatalogue() };
    });

    addRoute('app', 'POST', '/products/catalogue', (ctx) => {
        let description;
        try {
            description = JSON.parse(ctx.body.toString('utf8'));
        } catch (error) {
            return { status: 400, json: { error: `not JSON: ${error.message}` } };
        }
        catalogue.setDescription(description);
        return { json: { ok: true } };
    });

    addRoute('app', 'DELETE', '/products/catalogue', () => {
        catalogue.setDescription(undefined);
        return { json: { ok: true } };
    });

    addRoute('app', 'GET', '/products/catalogue', () => ({ json: catalogue.getDescription() }));
};
