'use strict';

// The console over the server's WebSocket at /v1/console, shared by the
// tally page and the panel: signs in with the token as the first message,
// keeps what the server said, and reconnects by itself. While the socket or
// the console's link is down, nothing it knows counts: every lamp reads
// "unknown" and the setup reads "not received".

const Kavrel = {};

// The pages' texts in the language the server chose for this browser (its
// Accept-Language, else the server's own): {"English": "translated"} from
// the vocabulary. English is what the pages are written in.
Kavrel.texts = {};

// text translated, its %1, %2, ... filled with the arguments.
Kavrel.t = function (text, ...args) {
    const shown = Kavrel.texts[text] || text;
    return shown.replace(/%(\d)/g, (all, n) => (n - 1 < args.length ? String(args[n - 1]) : all));
};

// The words written in the page's HTML: text, labels and title.
Kavrel.translatePage = function (language) {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.nodeValue.trim();
        if (text && Kavrel.texts[text])
            node.nodeValue = node.nodeValue.replace(text, Kavrel.texts[text]);
    }
    for (const e of document.querySelectorAll('[aria-label]'))
        e.setAttribute('aria-label', Kavrel.t(e.getAttribute('aria-label')));
    document.title = Kavrel.t(document.title);
    if (language)
        document.documentElement.lang = language;
};

Kavrel.vocabulary = async function () {
    const response = await fetch('/api/v1/vocabulary', { cache: 'no-store' });
    if (!response.ok)
        throw new Error('vocabulary: HTTP ' + response.status);
    const vocabulary = await response.json();
    Kavrel.texts = vocabulary.texts || {};
    Kavrel.translatePage(vocabulary.language);
    return vocabulary;
};

Kavrel.Link = class {
    // token(): the token to sign in with, or '' for none.
    // changed(link): after every message and every change of the socket.
    // refused(reason): the server refused the token; no reconnect follows
    // until connect() is called again.
    constructor({ token, changed, refused, result }) {
        this.token = token;
        this.changed = changed;
        this.refused = refused || (() => {});
        this.result = result || (() => {});
        this.socket = null;
        this.retryMs = 500;
        this.nextId = 1;
        this.pending = new Map();
        this.clear();
        this.socketUp = false;
        this.hello = null;
        this.wasRefused = false;
        this.refusal = '';
    }

    clear() {
        this.state = { link: { state: 'stopped', detail: '' }, silent: false, id: null,
                       types: null, modules: null, master: null, lamps: {} };
    }

    // Linked end to end: the page's socket and the server's console link.
    get linked() {
        return this.socketUp && this.state.link.state === 'linked';
    }

    lamp(key) {
        return this.linked ? (this.state.lamps[key] || 'unknown') : 'unknown';
    }

    connect() {
        if (this.socket)
            this.socket.close();
        clearTimeout(this.retryTimer);
        this.wasRefused = false;
        this.refusal = '';
        const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
        const socket = new WebSocket(scheme + location.host + '/v1/console');
        this.socket = socket;
        socket.onopen = () => {
            const token = this.token();
            if (token)
                socket.send(JSON.stringify({ command: 'auth', token: token }));
        };
        socket.onmessage = (message) => this.receive(JSON.parse(message.data));
        socket.onclose = () => {
            if (socket !== this.socket)
                return;
            this.socket = null;
            this.down();
            if (!this.wasRefused) {
                this.retryTimer = setTimeout(() => this.connect(), this.retryMs);
                this.retryMs = Math.min(this.retryMs * 2, 5000);
            }
        };
    }

    down() {
        this.socketUp = false;
        this.hello = null;
        this.clear();
        for (const [, done] of this.pending)
            done({ ok: false, error: 'no connection to the gateway' });
        this.pending.clear();
        this.changed(this);
    }

    // Sends a command; done(result) once its result came (or the socket went).
    send(command, done) {
        if (!this.socket || !this.socketUp) {
            if (done)
                done({ ok: false, error: 'no connection to the gateway' });
            return;
        }
        const id = this.nextId++;
        if (done)
            this.pending.set(id, done);
        this.socket.send(JSON.stringify(Object.assign({ id: id }, command)));
    }

    receive(m) {
        const s = this.state;
        switch (m.type) {
        case 'hello':
            this.hello = m;
            this.socketUp = true;
            this.retryMs = 500;
            break;
        case 'snapshot':
            this.state = { link: m.link, silent: m.silent, id: m.id, types: m.types,
                           modules: m.modules, master: m.master, lamps: m.lamps };
            break;
        case 'event':
            this.event(m.event);
            break;
        case 'config':
            s.types = m.types;
            break;
        case 'module':
            if (!s.modules)
                s.modules = new Array(16).fill(null);
            s.modules[m.module - 1] = m.options;
            break;
        case 'master':
            s.master = m.master;
            break;
        case 'silence':
            s.silent = m.silent;
            break;
        case 'result': {
            const done = this.pending.get(m.id);
            this.pending.delete(m.id);
            if (done)
                done(m);
            this.result(m);
            break;
        }
        case 'refused':
            this.wasRefused = true;
            this.refusal = m.reason;
            this.refused(m.reason);
            break;
        }
        this.changed(this);
    }

    event(e) {
        const s = this.state;
        if (e.event === 'link') {
            const was = s.link.state;
            s.link = { state: e.state, detail: e.text || '' };
            // A new link starts from nothing known: no stale lamp or setup.
            if (e.state !== 'linked' || was !== 'linked') {
                s.lamps = {};
                s.id = null;
                s.types = null;
                s.modules = null;
                s.master = null;
            }
        } else if (e.event === 'id') {
            s.id = e.text;
        } else if (e.state === 'on' || e.state === 'off') {
            s.lamps[e.event] = e.state;
        }
    }
};

// A lamp's state in words: ON, OFF, or why it is not known: the link runs
// and the console has not reported the lamp since it started (NOT
// REPORTED), or there is no link (NO LINK).
Kavrel.lampWords = function (link, key) {
    if (!link.linked)
        return Kavrel.t('NO LINK');
    const state = link.state.lamps[key];
    return Kavrel.t(state === 'on' ? 'ON' : state === 'off' ? 'OFF' : 'NOT REPORTED');
};

// The link's state in words, for the pages' status.
Kavrel.linkWords = function (link) {
    if (!link.socketUp)
        return Kavrel.t('NO LINK: %1', link.refusal || Kavrel.t('no connection to the gateway'));
    if (!link.linked)
        return Kavrel.t('NO LINK: console %1', link.state.link.state
            + (link.state.link.detail ? ' (' + link.state.link.detail + ')' : ''));
    return Kavrel.t(link.state.silent ? 'Linked, console silent' : 'Linked');
};
