// worlds.js: the worlds the page keeps, each in its own folder's records, journal entries and lock:
// which one it plays (the one played last, else the game's own), the list to choose another from, a
// new world named and seeded, and the world played deleted. Another world is played by a fresh start.
import { journal_forget } from './journal.js';
import { ask_game, game_text, names } from './names.js';
import { delete_world, hold_stores, schedule_store, storage_trouble, store, store_now, stored_worlds } from './store.js';
import { say, tarnel } from './status.js';

export { chosen_world, choose_world, lock_name, list_worlds, play_world, world_started };

const PLAYED = 'tarnel-world';       // localStorage: the world played last
const MADE = 'tarnel-new-world';     // a world made and not yet started: [name, seed typed]

const select = document.getElementById('worlds');
const new_button = document.getElementById('new-world');
const delete_button = document.getElementById('delete-world');

// localStorage's value, or with `value` set (removed for null); nothing where site data is blocked.
function local(key, value) {
    try {
        if (value === undefined) return localStorage.getItem(key);
        if (value === null) localStorage.removeItem(key);
        else localStorage.setItem(key, value);
    } catch { /* the page plays the game's own world */ }
    return null;
}

function lock_name(world) {
    return `tarnel-world-${world}`;
}

function chosen_world() {
    return local(PLAYED) ?? '';
}

// The world the game starts on, and the seed of a new one, kept in its world file once started.
function choose_world() {
    const [made, seed] = JSON.parse(local(MADE) ?? '[]');
    ask_game(Module._tarnel_choose_world, names.world, made === names.world ? seed : '');
}

function world_started() {
    local(MADE, null);
}

// The page starts afresh on `world`, once the changes of the one played are stored.
async function play_world(world) {
    local(PLAYED, world);
    await store_now();
    location.reload();
}

async function list_worlds() {
    let stored = [];
    try {
        stored = await stored_worlds();
    } catch { /* the storage lines say why: the list holds the world played */ }
    const all = [...new Set([...stored, names.world])].sort();
    select.replaceChildren(...all.map(name => new Option(name, name, false, name === names.world)));
    select.disabled = new_button.disabled = delete_button.disabled = !tarnel.keeping;
}

select.addEventListener('change', () => play_world(select.value));

new_button.addEventListener('click', () => {
    const name = prompt('Name of the new world:');
    const seed = name === null ? null : prompt(`Seed of ${name}, a whole number (empty for a random one):`, '');
    if (seed === null) return;
    const problem = game_text(ask_game(Module._tarnel_world_name_problem, name));
    if (problem) say(`No new world: the name "${name}" ${problem}.`, true);
    else if (!ask_game(Module._tarnel_choose_world, name, seed.trim())) say(`No new world: the seed "${seed}" is not a whole number within 64 bits.`, true);
    else if ([...select.options].some(option => option.value === name)) say(`No new world: ${name} is one already; choose it in the list.`, true);
    else {
        local(MADE, JSON.stringify([name, seed.trim()]));
        play_world(name);
    }
});

delete_button.addEventListener('click', async () => {
    const world = names.world;
    if (!confirm(`Delete the world ${world}? This browser keeps nothing of it afterwards; Download world first keeps a copy.`)) return;
    // Nothing of the world is journalled or stored from now on.
    tarnel.keeping = false;
    Module.pauseMainLoop();
    await hold_stores();
    try {
        await delete_world(names.world_folder);
    } catch (error) {
        tarnel.keeping = true;
        store.loading = false;
        Module.resumeMainLoop();
        schedule_store(0);
        say(`The world ${world} cannot be deleted: ${storage_trouble(error)}.`, true);
        return;
    }
    journal_forget(`${names.world_folder}/`);
    local(PLAYED, null);
    location.reload();
});
