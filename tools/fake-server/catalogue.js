'use strict';
// The catalogue fixture: a small description of families and products from which the catalogue
// reply is generated. Tests may replace the description (POST /products/catalogue); later
// endpoints (file lists, content) read the same description.
//
// A description:
//   {
//     families: [ { key: 'MIRAVA', name: 'Mirava',            // name: "familyNames" entry; null leaves it out
//                   categories: { main: [product, …], exp: [product, …] } } ],
//     autoDownloads: [ { NAME, URL } ], deleteList: [ path ], renameList: [ 'old > new' ],
//     extra: { … }                                              // merged into the reply as it stands
//   }
// A product: { id, name, version, lastModification, requirements: [id], parents: [id],
//              files: [ { name, size, seed, mtime } ], pictures: [ { key, name, stamp, size, seed } ],
//              fields: { KEY: value } }
// Each picture becomes the catalogue key `key` holding its address (pictureUrl): a time stamp in
// seconds since 1970 is part of its file name. "fields" are copied into the product object last,
// so a test can set any catalogue key, or remove one by giving it null.

const DEFAULT_DESCRIPTION = {
    families: [
        {
            key: 'MIRAVA',
            name: 'Mirava',
            categories: {
                main: [
                    {
                        id: 1001, name: 'Mirava', version: '2.4.1', lastModification: '2026-11-02 10:00:00',
                        fields: { HAS_VST3: true, HAS_CLAP: true, PRIMARY_COLOR: '#3a7bd5' },
                        pictures: [
                            { key: 'HALVANE_LOGO', name: 'mirava-logo.svg', stamp: 1767225600, seed: 11 },
                            { key: 'HALVANE_SCREENSHOT', name: 'mirava-header.png', stamp: 1767225600, seed: 12 },
                        ],
                        files: [
                            { name: '$mirava$/Presets/Init.fxp', size: 2048, seed: 1 },
                            { name: '$mirava$/Samples/Core.mvs', size: 65536, seed: 2 },
                        ],
                    },
                ],
                exp: [
                    {
                        id: 1002, name: 'Mirava_Dusk', version: '1.0.0', lastModification: '2026-10-01 09:30:00',
                        requirements: [1001], parents: [1001],
                        files: [{ name: '$mirava$/Expansions/Dusk/Dusk.mvs', size: 32768, seed: 3 }],
                    },
                    {
                        id: '1003', name: 'Mirava_Tide', version: '1.1.0', lastModification: '2026-09-15 08:00:00',
                        requirements: [1001], parents: [1001],
                        files: [{ name: '$mirava$/Expansions/Tide/Tide.mvs', size: 16384, seed: 4 }],
                    },
                ],
            },
        },
        {
            key: 'BRENNET',
            name: 'Brennet',
            categories: {
                main: [
                    {
                        id: 2001, name: 'Brennet', version: '1.2.0', lastModification: '2026-08-20 12:00:00',
                        fields: { HAS_VST3: true, PRIMARY_COLOR: 'ffd57a3a' },
                        pictures: [{ key: 'HALVANE_SCREENSHOT', name: 'brennet-header.png', stamp: 1764547200, seed: 21 }],
                        files: [{ name: '$brennet$/Samples/Brennet.mvs', size: 8192, seed: 5 }],
                    },
                ],
                exp: [],
            },
        },
    ],
    autoDownloads: [],
    deleteList: [],
    renameList: [],
};

let description = structuredClone(DEFAULT_DESCRIPTION);

function getDescription() {
    return description;
}

function setDescription(value) {
    description = value === undefined ? structuredClone(DEFAULT_DESCRIPTION) : value;
}

/** Every product of the description with its family, in catalogue order. */
function listProducts(desc = description) {
    const products = [];
    for (const family of desc.families || [])
        for (const [category, entries] of Object.entries(family.categories || {}))
            for (const product of entries || [])
                products.push({ family, category, product });
    return products;
}

function findProduct(id, desc = description) {
    return listProducts(desc).find((entry) => String(entry.product.id) === String(id));
}

const PICTURE_PREFIX = '/images/';

/** A picture's address, relative to the server: "/images/<id>_<base>_<stamp><ext>", or for a
    vector logo (".svg") without the product id, "/images/<base>_<stamp>.svg". */
function pictureUrl(product, picture) {
    const name = String(picture.name);
    const dot = name.lastIndexOf('.');
    const base = dot < 0 ? name : name.slice(0, dot);
    const ext = dot < 0 ? '' : name.slice(dot);
    const stamped = `${base}_${picture.stamp || 0}${ext}`;
    return PICTURE_PREFIX + (ext.toLowerCase() === '.svg' ? stamped : `${product.id}_${stamped}`);
}

/** The picture of the description served at a path, with its product, or undefined. */
function findPicture(path, desc = description) {
    for (const { product } of listProducts(desc))
        for (const picture of product.pictures || [])
            if (pictureUrl(product, picture) === path)
                return { product, picture };
    return undefined;
}

function productObject(family, category, product) {
    const object = {
        PRODUCT_ID: product.id,
        FAMILY: family.key,
        CATEGORY: category,
        DISPLAY_NAME: product.name,
        DISPLAY_NAME_SHORT: String(product.name || '').split('_').pop(),
        VERSION: product.version,
        LAST_MODIFICATION: product.lastModification,
        RELEASEDATE: '2026-01-15',
        PAYMENT_DATE: '2026-02-01',
        HALVANE_REQUIREMENTS: product.requirements || [],
        HALVANE_PARENTS: product.parents || [],
    };
    for (const picture of product.pictures || [])
        object[picture.key] = pictureUrl(product, picture);
    for (const [key, value] of Object.entries(product.fields || {})) {
        if (value === null)
            delete object[key];
        else
            object[key] = value;
    }
    return object;
}

/** The catalogue reply for a description. */
function buildCatalogue(desc = description) {
    const reply = { families: [], familyNames: {}, categories: {}, data: {} };
    for (const family of desc.families || []) {
        reply.families.push(family.key);
        if (family.name !== null && family.name !== undefined)
            reply.familyNames[family.key] = family.name;
        reply.categories[family.key] = Object.keys(family.categories || {});
        reply.data[family.key] = {};
        for (const [category, entries] of Object.entries(family.categories || {}))
            reply.data[family.key][category] = (entries || []).map((product) => productObject(family, category, product));
    }
    reply['auto-downloads'] = desc.autoDownloads || [];
    reply['delete-list'] = desc.deleteList || [];
    reply['rename-list'] = desc.renameList || [];
    return Object.assign(reply, desc.extra || {});
}

module.exports = {
    DEFAULT_DESCRIPTION, PICTURE_PREFIX, getDescription, setDescription, listProducts, findProduct, buildCatalogue,
    pictureUrl, findPicture,
};
