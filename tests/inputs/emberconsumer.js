// An independent Ember+ consumer for the tests: node-emberplus's
// EmberClient, driven line by line on stdin, one JSON line out per request.
//   expand                      the whole tree: {"tree": {"kavrel/studio-b/lamps/onair1": {value, access, ...}}}
//   value <path>                {"value": ...} of an identifier path
//   wait <path> <json value>    waits until the value is that (5 s), {"value": ...}
//   set <path> <json value>     {"value": the value the provider answered with}
//   invoke <path>               {"success": ..., "result": [...]}
// Errors come as {"error": "..."}. Usage: node emberconsumer.js PEERS_DIR HOST PORT
'use strict';

const path = require('path');
const readline = require('readline');
const {EmberClient} = require(path.join(process.argv[2], 'node_modules', 'node-emberplus'));

const client = new EmberClient({host: process.argv[3], port: Number(process.argv[4]), timeoutValue: 3000});
client.on('error', () => {});

function out(object) {
    process.stdout.write(JSON.stringify(object) + '\n');
}

function identifierPath(node) {
    const parts = [];
    for (let n = node; n != null && n.contents != null; n = n.getParent())
        parts.unshift(n.contents.identifier);
    return parts.join('/');
}

function find(idPath) {
    let node = client.root;
    for (const id of idPath.split('/')) {
        const children = node.getChildren() || [];
        node = children.find(c => c.contents != null && c.contents.identifier === id);
        if (node == null)
            throw new Error('no element ' + idPath);
    }
    return node;
}

function collect(node, tree) {
    for (const child of node.getChildren() || []) {
        const c = child.contents || {};
        const entry = {path: child.getPath(), kind: child.isParameter() ? 'parameter'
            : child.isFunction() ? 'function' : 'node'};
        for (const key of ['value', 'access', 'type', 'enumeration', 'isOnline', 'description'])
            if (c[key] !== undefined)
                entry[key] = typeof c[key] === 'object' && c[key] !== null && 'value' in c[key] ? c[key].value : c[key];
        tree[identifierPath(child)] = entry;
        collect(child, tree);
    }
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

async function handle(line) {
    const [verb, where, ...rest] = line.trim().split(' ');
    const arg = rest.length ? JSON.parse(rest.join(' ')) : undefined;
    switch (verb) {
    case 'expand': {
        await client.getDirectoryAsync();
        await client.expandAsync();
        const tree = {};
        collect(client.root, tree);
        return {tree};
    }
    case 'value':
        return {value: find(where).contents.value};
    case 'wait': {
        const node = find(where);
        for (let i = 0; i < 500 && node.contents.value !== arg; ++i)
            await sleep(10);
        return {value: node.contents.value};
    }
    case 'set': {
        const answer = await client.setValueAsync(find(where), arg);
        return {value: find(where).contents.value, answered: answer != null};
    }
    case 'invoke': {
        const answer = await client.invokeFunctionAsync(find(where), []);
        const result = typeof answer.getResult === 'function' ? answer.getResult() : answer;
        return {success: result.success, result: (result.result || []).map(a => a.value)};
    }
    default:
        throw new Error('unknown request ' + verb);
    }
}

(async () => {
    try {
        await client.connectAsync();
    } catch (e) {
        out({error: String(e && e.message || e)});
        process.exit(1);
    }
    out({ready: true});
    const lines = readline.createInterface({input: process.stdin});
    let queue = Promise.resolve();
    lines.on('line', line => {
        queue = queue.then(async () => {
            try {
                out(await handle(line));
            } catch (e) {
                out({error: String(e && e.message || e)});
            }
        });
    });
    lines.on('close', () => queue.then(() => client.disconnectAsync()).then(() => process.exit(0)));
})();
