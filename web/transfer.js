// transfer.js: Download world and Load world: the world's chunk files leave the browser as a tar
// archive, built in parts from batches of stored records so that a large world is never whole in the
// tab's memory, and enter it from one, replacing the stored chunk files at once.
import { ahead } from './ahead.js';
import { archive_writer, read_archive } from './archive.js';
import { journal_forget } from './journal.js';
import { ask_game, chunk_name, chunk_name_kind, game_text, names } from './names.js';
import { hold_stores, read_chunk_batches, replace_world, schedule_store, storage_trouble, store } from './store.js';
import { say, tarnel } from './status.js';
import { lock_name, play_world } from './worlds.js';

export { download_world, load_world };

// Records read from IndexedDB at a time, handed on as one part of the archive: under half a megabyte, so
// that what the tab holds is mostly what its garbage collector has yet to free.
const BATCH = 16;

tarnel.archive = world_archive;

// Every chunk file of the world as a tar archive, and its world file: IndexedDB's, and the file
// system's over them, which are as new or newer and few, those around the player.
async function world_archive() {
    const writer = archive_writer(names.archive_chunks);
    const newer = new Map();
    if (FS.analyzePath(names.chunks).exists) {
        for (const name of FS.readdir(names.chunks)) {
            const path = `${names.chunks}/${name}`;
            if (chunk_name_kind(name) === 1 && !ahead.made.has(path)) newer.set(name, FS.readFile(path));
        }
    }
    const newer_names = [...newer.keys()].sort();
    let next = 0;
    const parts = [new Blob(writer.folders())];
    // Both lists in the order of their names, so that the archive's is too.
    const newer_before = (name, into) => {
        while (next < newer_names.length && (name === null || newer_names[next] < name)) {
            into.push(...writer.file(newer_names[next], newer.get(newer_names[next])));
            next++;
        }
    };
    if (tarnel.keeping) {
        await read_chunk_batches(BATCH, found => {
            const batch = [];
            for (const [name, bytes] of found) {
                newer_before(name, batch);
                if (newer_names[next] === name) next++;
                batch.push(...writer.file(name, newer.get(name) ?? bytes));
            }
            parts.push(new Blob(batch));
        });
    }
    const rest = [];
    newer_before(null, rest);
    if (FS.analyzePath(names.world_file).exists) {
        rest.push(...writer.file('', FS.readFile(names.world_file), names.world_file.slice(1)));
    }
    parts.push(new Blob([...rest, ...writer.end()]));
    return new Blob(parts, { type: 'application/x-tar' });
}

async function download_world() {
    let archive;
    try {
        archive = await world_archive();
    } catch (error) {
        say(`The world cannot be downloaded: ${storage_trouble(error)}.`, true);
        return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(archive);
    link.download = `tarnel-${names.world}.tar`;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function naming() {
    return { folder_name: names.folder_name, world_file: names.file_name, file_size: names.file_size, example: chunk_name(0, -1), kind: chunk_name_kind };
}

// Replaces the chunk files of the world the archive's world file names (the game's own world when it has
// none) with the archive's in one IndexedDB transaction, its world file too, and starts the game afresh
// on them; a failure leaves the world as it was, and the game playing.
async function load_world(file) {
    const refuse = why => say(`${file.name} cannot be loaded: ${why}; the world is unchanged.`, true);
    let files;
    try {
        files = read_archive(new Uint8Array(await file.arrayBuffer()), naming());
    } catch (error) {
        refuse(error.message);
        return;
    }
    if (!tarnel.keeping) {
        refuse('this page keeps no world');
        return;
    }
    // The world is named by its file's folder, as on the desktop; the game reads the file as it starts.
    const world = files.world_file ? files.world : names.own;
    const problem = game_text(ask_game(Module._tarnel_choose_world, world, ''));
    if (problem) {
        refuse(`the name "${world}" of its world ${problem}`);
        return;
    }
    const folder = names.worlds + world;
    const replace = async lock => {
        if (!lock) return refuse(`the world ${world} is open in another tab`);
        try {
            await replace_world(folder, files, files.world_file);
        } catch (error) {
            store.loading = false;
            tarnel.state = 'running';
            Module.resumeMainLoop();
            schedule_store(0);
            return refuse(storage_trouble(error));
        }
        // What the journal holds of the world belongs to the one just replaced.
        journal_forget(`${folder}/`);
        return play_world(world);
    };
    // Another world of this page is held by a tab playing it; this one's by this tab, which stops.
    if (world !== names.world) return navigator.locks.request(lock_name(world), { ifAvailable: true }, replace);
    Module.pauseMainLoop();
    tarnel.state = 'loading';
    await hold_stores();
    return replace(true);
}
