'use strict';

// The tally page: every lamp an element with data-lamp and data-state,
// On Air 1 and 2 large, the mutes smaller; ?lamps=onair1,onair2 shows just
// those. A watch token may come once as ?token=: it is kept for this page
// and taken out of the address at once.

(function () {
    const StoredToken = 'kavrel.tally.token';
    const Large = ['onair1', 'onair2'];

    const params = new URLSearchParams(location.search);
    if (params.has('token')) {
        localStorage.setItem(StoredToken, params.get('token'));
        params.delete('token');
        const rest = params.toString();
        history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
    }
    const chosen = (params.get('lamps') || '').split(',').map((s) => s.trim()).filter((s) => s);

    const lampsBox = document.getElementById('lamps');
    const linkBox = document.getElementById('link');
    const consoleBox = document.getElementById('console');
    const elements = new Map();

    function build(vocabulary) {
        const lamps = vocabulary.lamps.filter((l) => chosen.length === 0 || chosen.includes(l.key));
        lampsBox.dataset.count = String(lamps.length);
        for (const lamp of lamps) {
            const box = document.createElement('div');
            box.className = 'lamp ' + (Large.includes(lamp.key) || chosen.length ? 'lamp-large' : 'lamp-small');
            box.dataset.lamp = lamp.key;
            box.dataset.state = 'unknown';
            const name = document.createElement('span');
            name.className = 'lamp-name';
            name.textContent = lamp.label;
            const words = document.createElement('span');
            words.className = 'lamp-words';
            box.append(name, words);
            lampsBox.append(box);
            elements.set(lamp.key, { box: box, words: words });
        }
    }

    function show(link) {
        for (const [key, e] of elements) {
            const state = link.lamp(key);
            if (e.box.dataset.state !== state)
                e.box.dataset.state = state;
            const words = Kavrel.lampWords(link, key);
            if (e.words.textContent !== words)
                e.words.textContent = words;
        }
        linkBox.dataset.link = link.linked ? 'up' : 'down';
        // The studio needs to know that the lamps say nothing now; why the
        // link is down (device paths, attempts) is the panel's to tell.
        linkBox.textContent = link.linked ? Kavrel.linkWords(link) : Kavrel.t('NO LINK: the lamps are not known');
        const name = link.hello && link.hello.console ? link.hello.console : Kavrel.t('Console');
        consoleBox.textContent = link.state.id ? name + ' \u00b7 ' + link.state.id : name;
    }

    // Screens stay awake where the browser lets a page ask.
    async function keepAwake() {
        if (!('wakeLock' in navigator) || document.visibilityState !== 'visible')
            return;
        try {
            await navigator.wakeLock.request('screen');
        } catch (e) {
            // Refused (battery saving, no user gesture): the screen may sleep.
        }
    }
    document.addEventListener('visibilitychange', keepAwake);

    const link = new Kavrel.Link({
        token: () => localStorage.getItem(StoredToken) || '',
        changed: show,
        refused: () => {
            // A screen has nobody to type a token: try again in a while,
            // longer than the lock-out remembers a failure, so a wrong token
            // never locks the address out.
            setTimeout(() => link.connect(), 90000);
        },
    });

    Kavrel.vocabulary().then((vocabulary) => {
        build(vocabulary);
        show(link);
        link.connect();
        keepAwake();
    }).catch(() => { linkBox.textContent = Kavrel.t('NO LINK: the lamps are not known'); });
})();
