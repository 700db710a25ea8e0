// transfer.js: Download world and Load world: the world's chunk files leave the browser as a tar
// archive, built in parts from batches of stored records so that a large world is never whole in the
// tab's memory, and enter it from one, replacing the stored chunk files at once.
import { ahead } from './ahead.js';
import { archive_writer, read_archive } from './archive.js';
import { journal_entries, journal_remove } from './journal.js';
import { chunk_name, chunk_name_kind, names } from './names.js';
import { hold_stores, read_chunk_batches, replace_chunks, schedule_store, storage_trouble, store } from './store.js';
import { say, tarnel } from './status.js';

export { download_world, load_world };

// Records read from IndexedDB at a time, handed on as one part of the archive: under half a megabyte, so
// that what the tab holds is mostly what its garbage collector has yet to free.
const BATCH = 16;

tarnel.archive = world_archive;

// Every chunk file of the world as a tar archive: IndexedDB's, and the file system's over them, which
// are as new or newer and few, those around the player.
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
    return { folder_name: names.folder_name, file_size: names.file_size, example: chunk_name(0, -1), kind: chunk_name_kind };
}

// Replaces the world's chunk files with the archive's in one IndexedDB transaction, and starts the
// game afresh on them; a failure leaves the world as it was, and the game playing.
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
    Module.pauseMainLoop();
    tarnel.state = 'loading';
    await hold_stores();
    try {
        await replace_chunks(files);
    } catch (error) {
        store.loading = false;
        tarnel.state = 'running';
        Module.resumeMainLoop();
        refuse(storage_trouble(error));
        schedule_store(0);
        return;
    }
    // What the journal holds belongs to the world just replaced.
    for (const { path } of journal_entries()) journal_remove(path);
    location.reload();
}
