// tarnel.js: the page around the game: it starts the game, holds the world for one tab at a time (Web
// Locks) and keeps the keys with the game. The world's chunk files live under /data in the game's file
// system, are kept in IndexedDB (store.js) with flushed saves in a journal first
// (journal.js), are read ahead of the player (ahead.js), and leave and enter the browser as a tar
// archive (transfer.js, archive.js); what the page says is status.js's.
import { spare_time, world_ready } from './ahead.js';
import { learn_names, names } from './names.js';
import { game_line, fail, play_unkept, playing_text, say, tarnel } from './status.js';
import { frame_begins, frame_over, mount_world, save_unstored, store, store_now } from './store.js';
import { download_world, load_world } from './transfer.js';
import { chosen_world, choose_world, list_worlds, lock_name } from './worlds.js';

const canvas = document.getElementById('canvas');
const download_button = document.getElementById('download');
const load_input = document.getElementById('load-input');
const load_label = document.getElementById('load');

tarnel.player = () => [Module._tarnel_player_x(), Module._tarnel_player_y()];

// --- The game ---

let frame_started = 0;
const FRAME_MS = 1000 / 60;
const FRAME_EARLY_MS = 2;
let next_frame_due = 0;
// ?frames=N plays N frames and then holds the last one on the screen, for a picture of an exact frame.
const frame_limit = Number.parseInt(new URLSearchParams(location.search).get('frames') ?? '', 10);

// raylib's web backend ends up asking for the browser's default context, multisampled and with an
// alpha channel. The frame is opaque and drawn on whole pixels, as on the desktop, so it gets
// neither: multisampling is what a browser rendering in software spends its frames on.
const get_context = canvas.getContext.bind(canvas);
canvas.getContext = (type, attributes = {}) => get_context(type, { ...attributes, antialias: false, alpha: false });

function frame_ended() {
    const now = performance.now();
    frame_over();
    tarnel.frame_cpu_ms.push(now - frame_started);
    tarnel.frame_end_ms.push(now);
    tarnel.frame_tile.push(tarnel.player());
    if (tarnel.frame_cpu_ms.length > 3600) {
        tarnel.frame_cpu_ms.shift();
        tarnel.frame_end_ms.shift();
        tarnel.frame_tile.shift();
    }
    tarnel.frames++;
    spare_time();
    if (tarnel.first_frame_ms === null) {
        tarnel.first_frame_ms = now;
        tarnel.state = 'running';
        if (tarnel.keeping && !store.failure) say(playing_text());
        download_button.disabled = false;
        load_input.disabled = !tarnel.keeping;
        load_label.classList.toggle('disabled', load_input.disabled);
    }
}

// The game's code is loaded first, to ask it which world the page plays; it starts once this tab
// holds that world, or finds it cannot be held.
function load_game() {
    window.Module = {
        canvas,
        print: line => game_line(line, false, save_unstored()),
        printErr: line => game_line(line, true, save_unstored()),
        preRun: [() => {
            learn_names(chosen_world());
            choose_world();
            Module.addRunDependency('the world to itself');
            take_world().then(held => {
                play(held);
                mount_world();
                // Before the game starts, which it may refuse on a world: another can be chosen.
                list_worlds();
                Module.removeRunDependency('the world to itself');
            });
        }],
        preMainLoop: () => {
            // A frame the game broke off has no postMainLoop.
            frame_over();
            if (tarnel.frames >= frame_limit) return false;
            if (!world_ready()) return false;
            // 60 frames a second as on the desktop, on a display that refreshes faster too: an animation
            // frame that comes well before the next one is due is passed over.
            const now = performance.now();
            if (now + FRAME_EARLY_MS < next_frame_due) return false;
            next_frame_due = Math.max(next_frame_due, now - FRAME_MS) + FRAME_MS;
            frame_started = now;
            frame_begins();
            return true;
        },
        postMainLoop: frame_ended,
        onAbort: what => fail(`The game stopped: ${what}`),
    };
    const script = document.createElement('script');
    script.src = 'tarnel-web.js';
    script.onerror = () => fail('The game could not be loaded (tarnel-web.js).');
    document.body.appendChild(script);
    canvas.focus();
}

// --- The keys ---

// The page's own keys stay with the game: arrows and space would scroll the page.
window.addEventListener('keydown', event => {
    if (event.code.startsWith('Arrow') || event.code === 'Space') event.preventDefault();
});

// A key let go while the page cannot hear it (another tab or window in front, a button of the page
// holding the focus) would walk on for ever: every key held is let go as the page loses the keys,
// the way the game itself hears a key let go.
const held_keys = new Map();
window.addEventListener('keydown', event => held_keys.set(event.code, event.key), true);
window.addEventListener('keyup', event => held_keys.delete(event.code), true);
function release_keys() {
    for (const [code, key] of [...held_keys]) window.dispatchEvent(new KeyboardEvent('keyup', { code, key }));
    held_keys.clear();
}
window.addEventListener('blur', release_keys);
window.addEventListener('pagehide', release_keys);
document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') release_keys();
});
canvas.addEventListener('focusout', release_keys);

// The buttons give the keys back to the game once used.
download_button.addEventListener('click', () => {
    download_world();
    canvas.focus();
});
load_input.addEventListener('change', () => {
    if (load_input.files.length > 0) load_world(load_input.files[0]);
    load_input.value = '';
    canvas.focus();
});

window.addEventListener('pagehide', store_now);
document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') store_now();
});

// --- The world to one tab ---

// Asks the browser to keep the world when it runs short of space, and says what it answered.
async function ask_to_persist() {
    try {
        tarnel.persisted = await navigator.storage.persisted() || await navigator.storage.persist();
    } catch {
        tarnel.persisted = false;
    }
    try {
        tarnel.quota = (await navigator.storage.estimate()).quota ?? null;
    } catch {
        tarnel.quota = null;
    }
    if (tarnel.state === 'running' && tarnel.keeping && !store.failure) say(playing_text());
}

function play(lock_held) {
    document.title = 'Tarnel';
    tarnel.state = 'starting';
    if (!lock_held) {
        play_unkept('The browser blocks storage for this page (site data), so the world is not kept: ' +
                    'allow site data for this address and reload to keep it; Download world keeps this one.');
    } else if (navigator.storage?.persist) {
        ask_to_persist();
    }
}

// Resolves true once this tab holds the world, for as long as the page lives: a second tab on the
// world waits, touching nothing, until the first is closed. False when site data is blocked: no
// lock, no IndexedDB, no localStorage, and the game still plays.
function take_world() {
    const lock = lock_name(names.world);
    return new Promise(resolve => {
        const hold = () => {
            resolve(true);
            return new Promise(() => {});
        };
        navigator.locks.request(lock, { ifAvailable: true }, held => {
            if (held) return hold();
            tarnel.state = 'waiting';
            say(`The world ${names.world} is open in another tab: this one waits, and plays as soon as that tab is closed.`, true);
            document.title = 'Tarnel: world open elsewhere';
            // Meanwhile another world can be played here.
            list_worlds();
            navigator.locks.request(lock, hold);
            return undefined;
        }).catch(error => {
            if (tarnel.state === 'waiting' || tarnel.frames > 0) return;
            console.warn(`Web Locks: ${error.name}: ${error.message}`);
            resolve(false);
        });
    });
}

// Opened as a file, the page never gets here: from_file.js says so.
if (!navigator.locks) {
    fail('This browser cannot keep a world to one tab (it has no Web Locks), so the game does not start.');
} else {
    load_game();
}
