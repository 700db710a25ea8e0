// ahead.js: chunk files read ahead of the player. Only the files around the player are in the game's
// file system: those ahead are read from IndexedDB before a step can reach them, and a frame waits for
// them if need be, since a chunk the game asks for and does not find it generates and saves, over the
// stored one. In spare time it makes the files of chunks never stored, and has the game read ahead.
import { journal } from './journal.js';
import { chunk_of_path, chunk_path, names } from './names.js';
import { STORE_RETRY_MS, absolute_path, drop_connection, files_to_read, put_quietly, request_done, storage_trouble, store, world_changed } from './store.js';
import { playing_text, say, tarnel } from './status.js';

export { ahead, read_start, spare_time, opened, world_ready };

// Chunks, counted from the player's, that are read into the file system; beyond which a stored file
// leaves memory again. What a frame can reach is the game's: see frame_reach.
const READ_AHEAD = 4;
const KEEP_WITHIN = 6;

const ahead = {
    // Files of chunks never stored, made in spare time as the game would generate them, which the game
    // has not taken yet: the world holds them only once it has, as it would after generating them.
    made: new Set(),
    reading: false,  // the game reads ahead: its looks at files are no taking of them
};
// For the tests: a file made ahead that the game has not taken.
tarnel.made_ahead = path => ahead.made.has(path);
const asked = new Set();  // chunk files asked of IndexedDB: in the file system now, or never stored
// Chunks generated in a frame's spare time: one costs about a fifth of a millisecond.
const MADE_PER_FRAME = 2;
let reading = null;       // the read under way
let read_failure = '';
let read_centre = '';
let ready_for = '';   // the player's chunk, once every chunk a frame can reach from it has been asked
let make_for = '';
let make_queue = [];

// Chunks, counted from the player's, that a frame can reach: the block streamed around the chunk a
// step enters.
function frame_reach() {
    return names.block_radius + 1;
}

function paths_around([cx, cy], radius) {
    const paths = [];
    for (let y = cy - radius; y <= cy + radius; y++) {
        for (let x = cx - radius; x <= cx + radius; x++) paths.push(chunk_path(x, y));
    }
    return paths;
}

// A file the game wrote since is newer than the stored one, and stays.
async function read_chunks(paths) {
    const wanted = paths.filter(path => !asked.has(path));
    if (wanted.length === 0) return;
    const files = await files_to_read();
    const found = await Promise.all(wanted.map(path => request_done(files.get(path))));
    wanted.forEach((path, i) => {
        if (found[i] && !FS.analyzePath(path).exists) put_quietly(path, found[i]);
        asked.add(path);
    });
}

// The stored world's files around the start, for its first frame: it starts on tile (0, 0), in chunk (0, 0).
function read_start() {
    return read_chunks(paths_around([0, 0], READ_AHEAD));
}

// Stored files far from the player leave the file system; a change not stored yet stays.
function forget_far([cx, cy]) {
    store.quiet = true;
    try {
        for (const path of asked) {
            const [x, y] = chunk_of_path(path);
            if (Math.max(Math.abs(x - cx), Math.abs(y - cy)) <= KEEP_WITHIN) continue;
            if (store.changed.has(path) || store.storing.has(path) || journal.unstored.has(path)) continue;
            if (FS.analyzePath(path).exists) FS.unlink(path);
            asked.delete(path);
            ahead.made.delete(path);
        }
    } finally {
        store.quiet = false;
    }
}

// Generates a few chunks the player can reach next that have no file, so that a step reads them
// instead of generating them on its frame.
function make_ahead() {
    if (!tarnel.keeping || ready_for === '') return;
    // Which to make is worked out once the player's surroundings have been read, once per chunk.
    if (make_for !== ready_for) {
        make_for = ready_for;
        make_queue = paths_around(ready_for.split(',').map(Number), frame_reach()).filter(path => !ahead.made.has(path));
    }
    let made = 0;
    while (made < MADE_PER_FRAME && make_queue.length > 0) {
        const path = make_queue.shift();
        if (!asked.has(path) || ahead.made.has(path) || FS.analyzePath(path).exists) continue;
        const [x, y] = chunk_of_path(path);
        const at = Module._tarnel_generated_chunk_file(x, y);
        put_quietly(path, Module.HEAPU8.slice(at, at + names.file_size));
        ahead.made.add(path);
        made++;
    }
}

// A border crossing's work on its files, rehearsed on the chunks the game holds in the spare time of
// the first frames, so that the first crossing runs code the browser has compiled to its fastest.
const REHEARSALS = 240;
const REHEARSED_PER_FRAME = 2;
let rehearsed = 0;
function rehearse_crossing() {
    const [cx, cy] = player_chunk();
    for (let i = 0; i < REHEARSED_PER_FRAME && rehearsed < REHEARSALS; i++, rehearsed++) {
        // Over the block of chunks the game holds around the player's.
        const radius = names.block_radius;
        const side = 2 * radius + 1;
        Module._tarnel_rehearse_crossing(cx - radius + rehearsed % side, cy - radius + Math.floor(rehearsed / side) % side);
    }
}

// The game reads the files of the chunks a step can bring in ahead of it, once they have stood for
// the store to trust their stamp (two seconds, chunk_store.h), so that a border crossing finds the
// chunks it takes read already. Reading ahead is not the game taking a file made ahead: its look at
// the file when it takes the chunk is.
const READ_AHEAD_AFTER_MS = 2500;
const READ_AHEAD_PER_FRAME = 2;
let read_ahead_for = '';
let read_ahead_queue = [];
let read_ahead_from = 0;
function read_files_ahead() {
    if (!tarnel.keeping || ready_for === '') return;
    const now = performance.now();
    if (read_ahead_for !== ready_for) {
        read_ahead_for = ready_for;
        const centre = ready_for.split(',').map(Number);
        const block = new Set(paths_around(centre, names.block_radius));
        read_ahead_queue = paths_around(centre, frame_reach()).filter(path => !block.has(path));
        read_ahead_from = now + READ_AHEAD_AFTER_MS;
    }
    if (now < read_ahead_from) return;
    ahead.reading = true;
    try {
        for (let i = 0; i < READ_AHEAD_PER_FRAME && read_ahead_queue.length > 0; i++) {
            const [x, y] = chunk_of_path(read_ahead_queue.shift());
            Module._tarnel_read_chunk_ahead(x, y);
        }
    } finally {
        ahead.reading = false;
    }
}

// The game takes a file made ahead: from now on it is the world's, as if the game had just written it.
function opened(given) {
    const path = absolute_path(given);
    if (ahead.made.delete(path)) world_changed(path);
}

function player_chunk() {
    const [x, y] = tarnel.player();
    return [Math.floor(x / names.chunk_tiles), Math.floor(y / names.chunk_tiles)];
}

function read_ahead(centre) {
    reading = (reading ?? Promise.resolve()).then(() => read_chunks(paths_around(centre, READ_AHEAD))).then(() => {
        if (read_failure) {
            read_failure = '';
            say(playing_text());
        }
    }, error => {
        const text = `The world kept in this browser cannot be read now (${storage_trouble(error)}): ` +
                     'the game waits for it, and tries again every second.';
        if (read_failure !== text) say(text, true);
        read_failure = text;
        drop_connection();
        setTimeout(() => { read_centre = ''; }, STORE_RETRY_MS);
    });
    return reading;
}

// Whether the frame may run: every chunk it can reach has been asked for. Reads ahead as the
// player moves on.
function world_ready() {
    if (!tarnel.keeping) return true;
    const centre = player_chunk();
    if (`${centre}` !== read_centre) {
        read_centre = `${centre}`;
        forget_far(centre);
        read_ahead(centre);
    }
    if (`${centre}` === ready_for) return true;
    if (!paths_around(centre, frame_reach()).every(path => asked.has(path))) return false;
    // Stays true for this chunk: only files beyond the frame's reach are let go.
    ready_for = `${centre}`;
    return true;
}

// What a frame leaves of its time: files made and read ahead, the crossing rehearsed.
function spare_time() {
    make_ahead();
    read_files_ahead();
    rehearse_crossing();
}
