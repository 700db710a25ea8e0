// worlds.js: the worlds the page keeps, each in its own folder's records, journal entries and lock:
// which one it plays (the one played last, else the game's own), the list to choose another from, a
// new world named and seeded, and the world played deleted. Another world is played by a fresh start.
import { journal_forget } from './journal.js';
import { ask_game, game_text, names } from './names.js';
import { hold_stores, replace_world, storage_trouble, store_now, stored_worlds } from './store.js';
import { say, tarnel } from './status.js';

export { chosen_world, choose_world, lock_name, list_worlds, play_world };

const PLAYED = 'tarnel-world';       // localStorage: the world played last
const MADE = 'tarnel-new-world';     // a world made and not yet started: [name, seed typed]

const select = document.getElementById('worlds');
const new_button = document.getElementById('new-world');
const delete_button = document.getElementById('delete-world');

// localStorage's value, or with `value` set; nothing where site data is blocked, and the page plays
// the game's own world.
function local(key, value) {
    try {
        return value === undefined ? localStorage.getItem(key) : localStorage.setItem(key, value);
    } catch {
        return null;
    }
}

function lock_name(world) {
    return `tarnel-world-${world}`;
}

function chosen_world() {
    return local(PLAYED) ?? '';
}

// The world the game starts on, and the seed of a new one, kept in its world file once started.
function choose_world() {
    const [made, seed] = JSON.parse(local(MADE) || '[]');
    ask_game(Module._tarnel_choose_world, names.world, made === names.world ? seed : '');
}

// The page starts afresh on `world`, once the changes of the one played are stored.
async function play_world(world) {
    local(PLAYED, world);
    await store_now();
    location.reload();
}

// Once the game has its seed: a new world keeps it in its own file from the start on.
async function list_worlds() {
    local(MADE, '');
    // Where storage fails the storage lines say why, and the list holds the world played.
    const stored = await stored_worlds().catch(() => []);
    const all = [...new Set([...stored, names.world])].sort();
    select.replaceChildren(...all.map(name => new Option(name, name, false, name === names.world)));
    select.disabled = new_button.disabled = !tarnel.keeping;
    // Only the tab that holds the world deletes it.
    delete_button.disabled = !tarnel.keeping || tarnel.state === 'waiting';
}

select.addEventListener('change', () => play_world(select.value));

new_button.addEventListener('click', () => {
    const name = prompt('New world:');
    const seed = name === null ? undefined : prompt('Its seed, a whole number (none: a random one):', '')?.trim();
    if (seed === undefined) return;
    const problem = game_text(ask_game(Module._tarnel_choose_world, name, seed));
    if (problem) say(`No new world: ${problem === '-' ? `the seed "${seed}" is not a whole number within 64 bits` : `the name "${name}" ${problem}`}.`, true);
    else if ([...select.options].some(option => option.value === name)) say(`No new world: ${name} exists.`, true);
    else {
        local(MADE, JSON.stringify([name, seed]));
        play_world(name);
    }
});

delete_button.addEventListener('click', async () => {
    const world = names.world;
    if (!confirm(`Delete the world ${world} for good?`)) return;
    // Nothing of the world is journalled or stored from now on.
    tarnel.keeping = false;
    await hold_stores();
    try {
        await replace_world(names.world_folder, [], null);
    } catch (error) {
        say(`The world ${world} cannot be deleted: ${storage_trouble(error)}; reload.`, true);
        return;
    }
    journal_forget(`${names.world_folder}/`);
    local(PLAYED, '');
    location.reload();
});
