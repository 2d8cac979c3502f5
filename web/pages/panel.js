'use strict';

// The operator panel: lamps, id, link state and a status line; the module
// places as tabs, each with its options as switches (data-module,
// data-option with the setup file's key); the master settings; the timer
// and save commands. Labels and keys come from /api/v1/vocabulary. A watch
// client sees everything and changes nothing; options of a module whose
// setup has not arrived are disabled.

(function () {
    const StoredToken = 'kavrel.panel.token';
    const $ = (id) => document.getElementById(id);
    let vocabulary = null;
    let selected = 1;
    const requested = new Set();
    const lampBoxes = new Map();

    function say(text) {
        $('status').textContent = text;
    }

    function operates(link) {
        return link.linked && link.hello && link.hello.role === 'operate';
    }

    function typeName(type) {
        if (type === undefined || type === null)
            return Kavrel.t('Module type not received');
        return type === 0 ? vocabulary.emptyPlace : Kavrel.t('Type %1', type);
    }

    function switchRow(text, attributes, onToggle) {
        const label = document.createElement('label');
        label.className = 'switch';
        const input = document.createElement('input');
        input.type = 'checkbox';
        input.setAttribute('role', 'switch');
        Object.assign(input.dataset, attributes);
        input.addEventListener('change', () => onToggle(input));
        const words = document.createElement('span');
        words.textContent = text;
        label.append(input, words);
        return label;
    }

    function build() {
        for (const lamp of vocabulary.lamps) {
            const box = document.createElement('div');
            box.className = 'lamp';
            box.dataset.lamp = lamp.key;
            box.dataset.state = 'unknown';
            const name = document.createElement('span');
            name.className = 'lamp-name';
            name.textContent = lamp.label;
            const words = document.createElement('span');
            words.className = 'lamp-words';
            box.append(name, ' ', words);
            $('lamps').append(box);
            lampBoxes.set(lamp.key, { box: box, words: words });
        }
        for (const m of vocabulary.master) {
            $('master').append(switchRow(m.label, { master: m.key }, (input) =>
                command({ command: 'set_master', setting: m.key, on: input.checked }, m.label)));
        }
        for (let n = 1; n <= vocabulary.modules; ++n) {
            const tab = document.createElement('button');
            tab.type = 'button';
            tab.id = 'tab-' + n;
            tab.setAttribute('role', 'tab');
            tab.setAttribute('aria-controls', 'page-' + n);
            tab.dataset.place = String(n);
            tab.addEventListener('click', () => select(n));
            $('tabs').append(tab);

            const page = document.createElement('div');
            page.id = 'page-' + n;
            page.className = 'module-page';
            page.setAttribute('role', 'tabpanel');
            page.setAttribute('aria-labelledby', tab.id);
            const type = document.createElement('p');
            type.className = 'module-type';
            page.append(type);
            const list = document.createElement('div');
            list.className = 'options';
            for (const o of vocabulary.options) {
                list.append(switchRow(o.label, { module: String(n), option: o.key }, (input) =>
                    command({ command: 'set_option', module: n, option: o.key, on: input.checked },
                            Kavrel.t('Module %1: %2', n, o.label))));
            }
            page.append(list);
            $('pages').append(page);
        }
        $('tabs').addEventListener('keydown', (e) => {
            const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
            if (!step)
                return;
            e.preventDefault();
            select(((selected - 1 + step + vocabulary.modules) % vocabulary.modules) + 1);
            $('tab-' + selected).focus();
        });
        for (const button of document.querySelectorAll('[data-command]'))
            button.addEventListener('click', () => command({ command: button.dataset.command }, button.textContent));
    }

    function command(object, what) {
        say(what + '...');
        link.send(object, (result) => {
            say(result.ok ? Kavrel.t('%1: done', what) : what + ': ' + result.error);
            show(link);
        });
    }

    function select(n) {
        selected = n;
        requestSelected();
        show(link);
    }

    // The window asks for a module's setup when its tab is chosen; so does the panel.
    function requestSelected() {
        if (link.linked && !requested.has(selected)) {
            requested.add(selected);
            link.send({ command: 'read_module', module: selected });
        }
    }

    function show(link) {
        const s = link.state;
        const up = link.linked;
        if (!up)
            requested.clear();
        for (const [key, e] of lampBoxes) {
            const state = link.lamp(key);
            if (e.box.dataset.state !== state)
                e.box.dataset.state = state;
            const words = Kavrel.lampWords(link, key);
            if (e.words.textContent !== words)
                e.words.textContent = words;
        }
        $('link').dataset.link = up ? 'up' : 'down';
        $('link').textContent = Kavrel.linkWords(link);
        $('console').textContent = link.hello && link.hello.console ? link.hello.console : Kavrel.t('Console');
        $('id').textContent = up && s.id !== null ? Kavrel.t('ID %1', s.id) : Kavrel.t('ID not received');
        $('who').textContent = link.hello
            ? Kavrel.t(link.hello.role === 'watch' ? 'Signed in as %1 (%2): read-only' : 'Signed in as %1 (%2)',
                       link.hello.client, link.hello.role)
            : '';
        $('signout').hidden = !sessionStorage.getItem(StoredToken);

        const may = operates(link);
        for (const button of document.querySelectorAll('[data-command]'))
            button.disabled = !may;
        for (const m of vocabulary.master) {
            const input = document.querySelector('[data-master="' + m.key + '"]');
            input.disabled = !may || !s.master;
            input.checked = !!(s.master && s.master[m.byte]);
        }
        for (let n = 1; n <= vocabulary.modules; ++n) {
            const type = up && s.types ? s.types[n - 1] : null;
            const options = up && s.modules ? s.modules[n - 1] : null;
            const tab = $('tab-' + n);
            tab.replaceChildren(document.createTextNode(Kavrel.t('Module %1', n)));
            const words = document.createElement('span');
            words.className = 'tab-type';
            words.textContent = type === null ? Kavrel.t('not received') : typeName(type);
            tab.append(words);
            tab.setAttribute('aria-selected', String(n === selected));
            tab.tabIndex = n === selected ? 0 : -1;
            tab.dataset.type = type === null ? 'unknown' : String(type);
            const page = $('page-' + n);
            page.hidden = n !== selected;
            page.querySelector('.module-type').textContent = typeName(type)
                + (type && !options ? ' \u00b7 ' + Kavrel.t('setup not received') : '');
            for (const o of vocabulary.options) {
                const input = page.querySelector('[data-option="' + o.key + '"]');
                const shown = type === null ? true : type !== 0 && (type !== 2 || o.type2);
                input.parentElement.hidden = !shown;
                input.disabled = !may || !options;
                input.checked = !!(options && options[o.option - 1]);
            }
        }
        if (up)
            requestSelected();
    }

    const link = new Kavrel.Link({
        token: () => sessionStorage.getItem(StoredToken) || '',
        changed: (l) => {
            show(l);
            const status = $('status').textContent;
            const waiting = /\.\.\.$/.test(status);
            if (l.linked && waiting && !l.pending.size)
                say(Kavrel.t('Ready'));
            // Signed in, or ready before, while the console has no link:
            // the status says so rather than "Ready" under "NO LINK".
            else if (!l.linked && l.hello && (waiting || status === Kavrel.t('Ready')))
                say(Kavrel.t('Signed in; the gateway has no link to the console'));
        },
        refused: (reason) => {
            sessionStorage.removeItem(StoredToken);
            $('signin-why').textContent = reason;
            $('signin').hidden = false;
            say(Kavrel.t('Not signed in: %1', reason));
        },
    });

    $('signin').addEventListener('submit', (e) => {
        e.preventDefault();
        sessionStorage.setItem(StoredToken, $('token').value);
        $('token').value = '';
        $('signin').hidden = true;
        say(Kavrel.t('Signing in...'));
        link.connect();
    });
    $('signout').addEventListener('click', () => {
        sessionStorage.removeItem(StoredToken);
        location.reload();
    });

    Kavrel.vocabulary().then((v) => {
        vocabulary = v;
        build();
        show(link);
        if (v.signIn && !sessionStorage.getItem(StoredToken)) {
            $('signin').hidden = false;
            say(Kavrel.t('Sign in with a token to see the console.'));
            return;
        }
        say(Kavrel.t('Connecting...'));
        link.connect();
    }).catch((e) => say(Kavrel.t('Cannot reach the gateway: %1', e.message)));
})();
