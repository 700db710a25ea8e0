// tarnel.js: the page around the game. One tab plays a world at a time (Web Locks); the world's chunk
// files live under /data in the game's file system (in memory), and every file that changes there is
// written to IndexedDB a moment later. A save the game flushes is first put in the page's journal
// (localStorage) before the save returns, and a line the game prints after it is shown once IndexedDB
// holds it: a shown "Collected Tree" line outlives the page and the browser. Only the chunk files around
// the player are in the file system: those ahead are read from IndexedDB before a step can reach them,
// and a frame waits for them if need be. The world leaves and enters the browser as a tar archive of
// its chunk files, laid out as the desktop game keeps them.
'use strict';

(() => {
    const WORLD = 'test_world';
    const DATA = '/data';
    const CHUNKS = `${DATA}/worlds/${WORLD}/chunks`;
    const ARCHIVE_CHUNKS = `data/worlds/${WORLD}/chunks/`;
    const CHUNK_FILE_SIZE = 23572;
    const CHUNK_NAME = /^-?[0-9]+_-?[0-9]+\.chunk$/;
    // A change reaches IndexedDB this long after it was made, so that the files of one step go together.
    const STORE_DELAY_MS = 100;
    const STORE_RETRY_MS = 1000;
    const JOURNAL = 'tarnel-journal:';
    // Chunks, counted from the player's, that are read into the file system; beyond which a stored file
    // leaves memory again. What a frame can reach is the game's: see frame_reach.
    const READ_AHEAD = 4;
    const KEEP_WITHIN = 6;

    const canvas = document.getElementById('canvas');
    const status_line = document.getElementById('status');
    const log = document.getElementById('log');
    const download_button = document.getElementById('download');
    const load_input = document.getElementById('load-input');
    const load_label = document.getElementById('load');

    // What the tests and the curious read: the state, the store's progress, the frames and their cost.
    const tarnel = {
        state: 'starting',  // starting, waiting (for another tab), running, loading, failed
        message: '',
        changes: 0,         // changes made to the world's files so far
        stored: 0,          // how many of them IndexedDB holds
        frames: 0,
        first_frame_ms: null,  // from the start of the page's navigation
        frame_cpu_ms: [],      // the last frames' time in the game's frame procedure
        frame_end_ms: [],      // and when each of them ended
        frame_tile: [],        // and the player's tile after each
        journal: 0,         // files the journal holds that IndexedDB does not yet
        keeping: true,      // false: storage is blocked or unreadable, and the world ends with the page
        persisted: null,    // what the browser answered when asked to keep the world for good
        quota: null,        // the bytes it lets the page store, as it says
        archive: async () => write_archive(await world_files()),
        player: () => [Module._tarnel_player_x(), Module._tarnel_player_y()],
        made_ahead: path => made_ahead.has(path),  // a file made ahead that the game has not taken
    };
    window.tarnel = tarnel;

    function say(text, problem = false) {
        tarnel.message = text;
        status_line.textContent = text;
        status_line.classList.toggle('problem', problem);
    }

    function log_line(text) {
        log.textContent += `${text}\n`;
        log.scrollTop = log.scrollHeight;
    }

    // What the page says while all is well: how long the world lasts here. A browser tells a page
    // whether its storage is kept for good and how much it may hold, never whether the window is a
    // private one: unless it keeps the world for good, the line says the world may end with the window.
    function playing_text() {
        if (!tarnel.keeping) return tarnel.message;
        if (tarnel.persisted === false) {
            const room = tarnel.quota ? ` and gives this page ${megabytes(tarnel.quota)}` : '';
            return `Playing. The browser does not keep this world for good (asked, it said no${room}): ` +
                   'it may clear it when short of room, and in a private window the world does not outlive ' +
                   'the window. Download world keeps it.';
        }
        return 'Playing. The world is kept in this browser.';
    }

    function megabytes(bytes) {
        return bytes >= 1e9 ? `${(bytes / 1e9).toFixed(1)} GB` : `${Math.round(bytes / 1e6)} MB`;
    }

    // The game's lines, in order. A line printed after a flushed save waits until IndexedDB holds that
    // save, a few milliseconds, so that whatever ends the page after it is shown cannot undo it.
    const held_lines = [];
    function show_line(line, error) {
        if (error) console.error(line);
        else console.log(line);
        if (error || line.startsWith('Collected ')) log_line(line);
    }
    function game_line(line, error) {
        if (held_lines.length > 0 || (journal_unstored.size > 0 && !store_failure)) held_lines.push([line, error]);
        else show_line(line, error);
    }
    function release_lines() {
        for (const [line, error] of held_lines.splice(0)) show_line(line, error);
    }

    function fail(text) {
        tarnel.state = 'failed';
        say(text, true);
        console.error(text);
    }

    // --- The world kept in IndexedDB ---
    // One record per file under /data, keyed by its path and holding its bytes. Only the files that
    // changed since the last store are written, in one transaction, so a store costs the same however
    // large the world has grown, and after a crash IndexedDB holds one store's files or the one before.

    const DATABASE = 'tarnel';
    const FILES = 'files';
    let database = null;
    const changed_paths = new Set();
    let store_timer = null;
    let storing = false;
    let store_under_way = null;
    let store_failure = '';
    const storing_paths = new Set();
    // Files the page itself puts in or takes out of the file system, which are no change of the world.
    let quiet = false;
    // Journalled files IndexedDB does not hold yet, with the number of the journal's latest entry.
    const journal_unstored = new Map();
    let journal_count = 0;

    function request_done(request) {
        return new Promise((resolve, reject) => {
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
        });
    }

    // The one connection, opened when first needed. It is dropped when the browser closes it (it does on
    // a failing disk) or a store fails: the next use opens a new one.
    let opening = null;
    function connection() {
        if (database) return Promise.resolve(database);
        opening ??= (async () => {
            const request = indexedDB.open(DATABASE, 1);
            request.onupgradeneeded = () => request.result.createObjectStore(FILES);
            const opened = await request_done(request);
            opened.onclose = () => {
                if (database === opened) database = null;
            };
            database = opened;
            return opened;
        })().finally(() => { opening = null; });
        return opening;
    }

    // What went wrong with the browser's storage, in words a player can act on; never empty.
    function storage_trouble(error) {
        const name = error?.name ?? '';
        const detail = error?.message ? ` (${name ? `${name}: ` : ''}${error.message})` : name ? ` (${name})` : '';
        if (name === 'QuotaExceededError') {
            return `the browser's storage for this page is full${detail}: free disk space, or allow this ` +
                   'site more storage';
        }
        if (name === 'SecurityError') return `the browser blocks storage for this page${detail}: allow site data for it`;
        if (name === 'UnknownError' || name === 'DataError' || name === 'AbortError') {
            return `the browser could not write its storage${detail}: the disk may be full; free some space`;
        }
        return `the browser's storage failed${detail || ` (${String(error) || 'no reason given'})`}`;
    }

    // A path as the game gave it, relative to its working directory or not, as an absolute one.
    function absolute_path(path) {
        // What the file system hands on is mostly absolute and normalised already.
        if (path.startsWith('/') && !/\/\.{0,2}(\/|$)/.test(path)) return path;
        const parts = [];
        const whole = path.startsWith('/') ? path : `${FS.cwd()}/${path}`;
        for (const part of whole.split('/')) {
            if (part === '..') parts.pop();
            else if (part !== '' && part !== '.') parts.push(part);
        }
        return `/${parts.join('/')}`;
    }

    // A change made in a frame is stored once the frame is over: its timer could not run before then
    // anyway, and set from within a border crossing's file calls it showed in the crossing's profile
    // at a tenth of a millisecond and more.
    let in_frame = false;
    let store_due = false;
    function world_changed(given) {
        if (typeof given !== 'string' || quiet) return;
        const path = absolute_path(given);
        if (!path.startsWith(`${DATA}/`)) return;
        changed_paths.add(path);
        tarnel.changes++;
        if (in_frame) store_due = true;
        else schedule_store(journal_unstored.size > 0 ? 0 : STORE_DELAY_MS);
    }

    function frame_over() {
        in_frame = false;
        if (!store_due) return;
        store_due = false;
        schedule_store(journal_unstored.size > 0 ? 0 : STORE_DELAY_MS);
    }

    function schedule_store(delay) {
        if (!tarnel.keeping || loading || storing) return;
        if (store_timer !== null && delay > 0) return;
        clearTimeout(store_timer);
        store_timer = setTimeout(store_world, delay);
    }

    function file_bytes(path) {
        const found = FS.analyzePath(path);
        return found.exists && FS.isFile(found.object.mode) ? FS.readFile(path) : null;
    }

    function store_failed(text) {
        tarnel.state = 'running';
        say(`The world cannot be kept in this browser now: ${text}. Your changes stay in this tab` +
            `${journal_works ? ' and its journal' : ''} and are stored by themselves once that works again; ` +
            'Download world keeps them now.', true);
        console.error(tarnel.message);
    }

    // Writes the changed files into IndexedDB, and removes those that are gone; a failure is said once
    // per reason and tried again until it works. Resolves when this store ends; one under way is joined.
    function store_world() {
        if (store_timer !== null) {
            clearTimeout(store_timer);
            store_timer = null;
        }
        // A change of the world being replaced by a load must not reach IndexedDB after the loaded one.
        if (loading) return Promise.resolve();
        if (storing) return store_under_way;
        storing = true;
        const upto = tarnel.changes;
        const paths = [...changed_paths];
        const journalled = paths.filter(path => journal_unstored.has(path)).map(path => [path, journal_unstored.get(path)]);
        changed_paths.clear();
        for (const path of paths) storing_paths.add(path);
        store_under_way = (async () => {
            let error = null;
            try {
                const transaction = (await connection()).transaction(FILES, 'readwrite');
                const files = transaction.objectStore(FILES);
                for (const path of paths) {
                    const bytes = file_bytes(path);
                    if (bytes) files.put(bytes, path);
                    else files.delete(path);
                }
                await new Promise((resolve, reject) => {
                    transaction.oncomplete = resolve;
                    transaction.onabort = () => reject(transaction.error ?? new Error('the store was cut short'));
                });
            } catch (caught) {
                error = caught;
            }
            storing = false;
            storing_paths.clear();
            if (error) {
                for (const path of paths) changed_paths.add(path);
                const text = storage_trouble(error);
                if (store_failure !== text) store_failed(text);
                store_failure = text;
                // The next try opens a fresh connection: one that failed may hold on to what made it fail.
                database?.close();
                database = null;
                release_lines();
                schedule_store(STORE_RETRY_MS);
                return;
            }
            tarnel.stored = Math.max(tarnel.stored, upto);
            for (const [path, count] of journalled) {
                if (journal_unstored.get(path) !== count) continue;
                journal_unstored.delete(path);
                journal_remove(path);
            }
            tarnel.journal = journal_unstored.size;
            if (store_failure) {
                store_failure = '';
                say(`The world is kept in this browser again. ${playing_text()}`);
            }
            if (journal_unstored.size === 0) release_lines();
            if (tarnel.changes > tarnel.stored) schedule_store(journal_unstored.size > 0 ? 0 : STORE_DELAY_MS);
        })();
        return store_under_way;
    }

    // Resolves true once IndexedDB holds every change made so far, false when storing fails.
    async function store_everything() {
        while (tarnel.changes > tarnel.stored) {
            await store_world();
            if (store_failure) return false;
        }
        return true;
    }

    // --- The journal: flushed files, in localStorage until IndexedDB holds them ---
    // localStorage is written before the call returns and outlives a reload, a navigation and a closed
    // tab; one entry per file, its bytes as a string of one character per byte.

    let journal_works = true;

    function journal_put(path, bytes) {
        let text = '';
        for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
        try {
            localStorage.setItem(JOURNAL + path, text);
            journal_works = true;
            return true;
        } catch {
            journal_works = false;
            return false;
        }
    }

    function journal_remove(path) {
        try {
            localStorage.removeItem(JOURNAL + path);
        } catch { /* gone with the storage */ }
    }

    function journal_entries() {
        const entries = [];
        try {
            for (let i = 0; i < localStorage.length; i++) {
                const key = localStorage.key(i);
                if (!key.startsWith(JOURNAL)) continue;
                const text = localStorage.getItem(key);
                const bytes = new Uint8Array(text.length);
                for (let at = 0; at < text.length; at++) bytes[at] = text.charCodeAt(at);
                entries.push({ path: key.slice(JOURNAL.length), bytes });
            }
        } catch { /* no journal without storage */ }
        return entries;
    }

    // The game flushes a save's temporary, NAME.XXXXXX in the chunk folder's .temporary, just before it
    // renames it to NAME: that file goes to the journal under NAME. 0, or non-zero when neither the
    // journal nor IndexedDB can keep it, which fails the save as a failing disk would.
    function flush_file(fd) {
        const stream = FS.getStream(fd);
        if (!tarnel.keeping || !stream || !FS.isFile(stream.node.mode)) return 0;
        const path = absolute_path(stream.path).replace(/\/\.temporary\/([^/]+)\.[A-Za-z0-9]{6}$/, '/$1');
        if (!path.startsWith(`${DATA}/`)) return 0;
        const bytes = FS.readFile(stream.path);
        if (!journal_put(path, bytes) && store_failure) return 1;
        journal_unstored.set(path, ++journal_count);
        tarnel.journal = journal_unstored.size;
        return 0;
    }

    // Every call of the game's file system that changes a file counts as a change of that file; a
    // rename changes both names.
    function watch_world() {
        // The game looks at a file before it reads it, and at a file read ahead before it takes its chunk.
        for (const name of ['open', 'lstat']) {
            const original = FS[name];
            FS[name] = (path, ...rest) => {
                if (made_ahead.size > 0 && !reading_ahead && typeof path === 'string' &&
                    (made_ahead.has(path) || absolute_path(path) !== path)) opened(path);
                return original(path, ...rest);
            };
        }
        const paths_of = {
            write: stream => [stream.path],
            rename: (old_path, new_path) => [old_path, new_path],
            unlink: path => [path],
            truncate: path => [path],
            ftruncate: fd => [FS.getStream(fd)?.path],
        };
        for (const [name, paths] of Object.entries(paths_of)) {
            const original = FS[name];
            FS[name] = (...args) => {
                const result = original(...args);
                for (const path of paths(...args)) world_changed(path);
                return result;
            };
        }
    }

    // --- A short way to the chunk folder's files ---
    // Each path the game hands the file system is split, normalised and walked folder by folder, a few
    // microseconds each time, and a border crossing reaches each of its chunk files three or four
    // times: a name directly in the chunk folder is looked up in the folder's node, kept until anything
    // is renamed, removed or mounted. Links, mount points and every other path take the full way. The
    // game names a chunk file relative to the world's folder, which is joined to the folder's path
    // without normalising the whole again when the name is plain.

    let chunk_folder = null;
    const WORLD_FOLDER = CHUNKS.slice(0, -'/chunks'.length);

    function plain_name(name) {
        return name !== '' && name !== '.' && name !== '..' && !name.includes('/');
    }

    function shorten_chunk_lookups() {
        const calculate_at = SYSCALLS.calculateAt;
        SYSCALLS.calculateAt = (dirfd, path, ...rest) => {
            if (typeof path === 'string' && path.startsWith('chunks/') && plain_name(path.slice(7)) &&
                FS.getStream(dirfd)?.path === WORLD_FOLDER) return `${WORLD_FOLDER}/${path}`;
            return calculate_at(dirfd, path, ...rest);
        };
        const lookup = FS.lookupPath;
        FS.lookupPath = (path, options = {}) => {
            if (options.parent || typeof path !== 'string' || !path.startsWith(`${CHUNKS}/`)) return lookup(path, options);
            const name = path.slice(CHUNKS.length + 1);
            if (!plain_name(name)) return lookup(path, options);
            if (chunk_folder === null) {
                try {
                    chunk_folder = lookup(CHUNKS, { follow: true }).node;
                } catch {
                    return lookup(path, options);
                }
            }
            const node = FS.lookupNode(chunk_folder, name);
            if (FS.isLink(node.mode) || FS.isMountpoint(node)) return lookup(path, options);
            return { path, node };
        };
        for (const name of ['rename', 'rmdir', 'unlink', 'symlink', 'mount', 'unmount']) {
            const original = FS[name];
            FS[name] = (...args) => {
                chunk_folder = null;
                return original(...args);
            };
        }
    }

    // --- Chunk files read ahead of the player ---
    // A chunk the game asks for and does not find it generates and saves, over the stored one: so a
    // frame runs only once every chunk it can reach has been asked of IndexedDB.

    const asked = new Set();  // chunk files asked of IndexedDB: in the file system now, or never stored
    // Files of chunks never stored, made in spare time as the game would generate them, which the game
    // has not taken yet: the world holds them only once it has, as it would after generating them.
    const made_ahead = new Set();
    // Chunks generated in a frame's spare time: one costs about a fifth of a millisecond.
    const MADE_PER_FRAME = 2;
    let reading = null;       // the read under way
    let read_failure = '';
    let read_centre = '';
    let ready_for = '';   // the player's chunk, once every chunk a frame can reach from it has been asked
    let make_for = '';
    let make_queue = [];

    function chunk_path(x, y) {
        return `${CHUNKS}/${x}_${y}.chunk`;
    }

    // Chunks the game keeps on each side of the player's (core/player.h), asked once the game has started.
    let kept_radius = null;
    function block_radius() {
        kept_radius ??= Module._tarnel_block_radius();
        return kept_radius;
    }

    // Chunks, counted from the player's, that a frame can reach: the block streamed around the chunk a
    // step enters.
    function frame_reach() {
        return block_radius() + 1;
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
        const files = (await connection()).transaction(FILES, 'readonly').objectStore(FILES);
        const found = await Promise.all(wanted.map(path => request_done(files.get(path))));
        quiet = true;
        try {
            wanted.forEach((path, i) => {
                if (found[i] && !FS.analyzePath(path).exists) {
                    FS.mkdirTree(CHUNKS);
                    FS.writeFile(path, found[i]);
                }
                asked.add(path);
            });
        } finally {
            quiet = false;
        }
    }

    // Stored files far from the player leave the file system; a change not stored yet stays.
    function forget_far([cx, cy]) {
        quiet = true;
        try {
            for (const path of asked) {
                const [x, y] = path.slice(CHUNKS.length + 1, -'.chunk'.length).split('_').map(Number);
                if (Math.max(Math.abs(x - cx), Math.abs(y - cy)) <= KEEP_WITHIN) continue;
                if (changed_paths.has(path) || storing_paths.has(path) || journal_unstored.has(path)) continue;
                if (FS.analyzePath(path).exists) FS.unlink(path);
                asked.delete(path);
                made_ahead.delete(path);
            }
        } finally {
            quiet = false;
        }
    }

    // Generates a few chunks the player can reach next that have no file, so that a step reads them
    // instead of generating them on its frame.
    function make_ahead() {
        if (!tarnel.keeping || ready_for === '') return;
        // Which to make is worked out once the player's surroundings have been read, once per chunk.
        if (make_for !== ready_for) {
            make_for = ready_for;
            make_queue = paths_around(ready_for.split(',').map(Number), frame_reach()).filter(path => !made_ahead.has(path));
        }
        let made = 0;
        while (made < MADE_PER_FRAME && make_queue.length > 0) {
            const path = make_queue.shift();
            if (!asked.has(path) || made_ahead.has(path) || FS.analyzePath(path).exists) continue;
            const [x, y] = path.slice(CHUNKS.length + 1, -'.chunk'.length).split('_').map(Number);
            const at = Module._tarnel_generated_chunk_file(x, y);
            const bytes = Module.HEAPU8.slice(at, at + CHUNK_FILE_SIZE);
            quiet = true;
            try {
                FS.mkdirTree(CHUNKS);
                FS.writeFile(path, bytes);
            } finally {
                quiet = false;
            }
            made_ahead.add(path);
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
            const radius = block_radius();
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
    let reading_ahead = false;
    let read_ahead_for = '';
    let read_ahead_queue = [];
    let read_ahead_from = 0;
    function read_files_ahead() {
        if (!tarnel.keeping || ready_for === '') return;
        const now = performance.now();
        if (read_ahead_for !== ready_for) {
            read_ahead_for = ready_for;
            const centre = ready_for.split(',').map(Number);
            const block = new Set(paths_around(centre, block_radius()));
            read_ahead_queue = paths_around(centre, frame_reach()).filter(path => !block.has(path));
            read_ahead_from = now + READ_AHEAD_AFTER_MS;
        }
        if (now < read_ahead_from) return;
        reading_ahead = true;
        try {
            for (let i = 0; i < READ_AHEAD_PER_FRAME && read_ahead_queue.length > 0; i++) {
                const [x, y] = read_ahead_queue.shift().slice(CHUNKS.length + 1, -'.chunk'.length).split('_').map(Number);
                Module._tarnel_read_chunk_ahead(x, y);
            }
        } finally {
            reading_ahead = false;
        }
    }

    // The game takes a file made ahead: from now on it is the world's, as if the game had just written it.
    function opened(given) {
        const path = absolute_path(given);
        if (made_ahead.delete(path)) world_changed(path);
    }

    function player_chunk() {
        const [x, y] = tarnel.player();
        return [Math.floor(x / 32), Math.floor(y / 32)];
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
            database?.close();
            database = null;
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

    // Puts the stored world's files around the start in place before the game starts, so that its
    // first frame sees them, and the journal's over them: changes the last page flushed but did not store.
    function mount_world() {
        FS.mkdir(DATA);
        shorten_chunk_lookups();
        Module.tarnel_flush = flush_file;
        if (!tarnel.keeping) return;
        Module.addRunDependency('stored world');
        // The game starts on tile (0, 0), in chunk (0, 0).
        read_chunks(paths_around([0, 0], READ_AHEAD)).then(() => {
            const journal = journal_entries();
            for (const { path, bytes } of journal) {
                FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
                FS.writeFile(path, bytes);
                journal_unstored.set(path, ++journal_count);
            }
            tarnel.journal = journal_unstored.size;
            watch_world();
            for (const { path } of journal) world_changed(path);
            Module.removeRunDependency('stored world');
        }, error => {
            // Starting on an empty world and storing it would write over the one that could not be read.
            play_unkept(`The world kept in this browser cannot be read (${storage_trouble(error)}), so this ` +
                        'page plays one that ends with it: reload to try again.');
            Module.removeRunDependency('stored world');
        });
    }

    // Storage is blocked or unreadable: the game plays on a world of its own that nothing stores.
    function play_unkept(text) {
        tarnel.keeping = false;
        say(text, true);
        console.error(text);
    }

    // Once more as the page goes away or out of sight: a change of the last fraction of a second.
    function store_now() {
        if (tarnel.keeping && !loading && tarnel.changes > tarnel.stored) store_world();
    }
    window.addEventListener('pagehide', store_now);
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') store_now();
    });

    // --- The archive: a tar file of the chunk files under data/worlds/test_world/chunks/ ---

    // Every chunk file of the world: IndexedDB's, and the file system's over them, which are as new or newer.
    async function world_files() {
        const files = new Map();
        if (tarnel.keeping) {
            const stored = (await connection()).transaction(FILES, 'readonly').objectStore(FILES);
            const [paths, contents] = await Promise.all([request_done(stored.getAllKeys()), request_done(stored.getAll())]);
            paths.forEach((path, i) => {
                const name = path.slice(CHUNKS.length + 1);
                if (path.startsWith(`${CHUNKS}/`) && CHUNK_NAME.test(name)) files.set(name, contents[i]);
            });
        }
        if (FS.analyzePath(CHUNKS).exists) {
            for (const name of FS.readdir(CHUNKS)) {
                const path = `${CHUNKS}/${name}`;
                if (CHUNK_NAME.test(name) && !made_ahead.has(path)) files.set(name, FS.readFile(path));
            }
        }
        return [...files.keys()].sort().map(name => ({ name, bytes: files.get(name) }));
    }

    function octal(value, width) {
        return value.toString(8).padStart(width - 1, '0');
    }

    function tar_header(path, size, directory) {
        const header = new Uint8Array(512);
        const put = (text, at) => {
            for (let i = 0; i < text.length; i++) header[at + i] = text.charCodeAt(i);
        };
        put(path, 0);
        put(octal(directory ? 0o755 : 0o644, 8), 100);
        put(octal(0, 8), 108);
        put(octal(0, 8), 116);
        put(octal(size, 12), 124);
        put(octal(Math.floor(Date.now() / 1000), 12), 136);
        put(directory ? '5' : '0', 156);
        put('ustar\u000000', 257);
        put('        ', 148);
        let sum = 0;
        for (const byte of header) sum += byte;
        put(`${octal(sum, 7)}\u0000 `, 148);
        return header;
    }

    function write_archive(files) {
        const parts = [];
        let path = '';
        for (const part of ARCHIVE_CHUNKS.split('/').filter(Boolean)) {
            path += `${part}/`;
            parts.push(tar_header(path, 0, true));
        }
        for (const file of files) {
            parts.push(tar_header(ARCHIVE_CHUNKS + file.name, file.bytes.length, false));
            parts.push(file.bytes);
            const padding = (512 - (file.bytes.length % 512)) % 512;
            if (padding) parts.push(new Uint8Array(padding));
        }
        parts.push(new Uint8Array(1024));
        const archive = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
        let at = 0;
        for (const part of parts) {
            archive.set(part, at);
            at += part.length;
        }
        return archive;
    }

    // The text of a header field or a long name, up to its first NUL, however long.
    const text_decoder = new TextDecoder();
    function text_of(bytes) {
        const end = bytes.indexOf(0);
        return text_decoder.decode(end < 0 ? bytes : bytes.subarray(0, end));
    }

    // What a file that is no tar archive starts with, and what to say of it.
    const NOT_TAR = [
        [[0x1f, 0x8b], 'it is compressed with gzip: unpack it (gunzip) and load the .tar inside'],
        [[0x42, 0x5a, 0x68], 'it is compressed with bzip2: unpack it (bunzip2) and load the .tar inside'],
        [[0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00], 'it is compressed with xz: unpack it (unxz) and load the .tar inside'],
        [[0x28, 0xb5, 0x2f, 0xfd], 'it is compressed with zstd: unpack it (unzstd) and load the .tar inside'],
        [[0x50, 0x4b, 0x03, 0x04], 'it is a zip archive; a world is loaded from a tar archive'],
    ];

    // A number field of a tar header: octal digits between blanks, ended by a NUL or the field's end;
    // a blank field is 0. Anything else is null: parseInt would read a prefix of it, or NaN.
    function octal_field(field) {
        const text = text_of(field).trim();
        if (text === '') return 0;
        return /^[0-7]+$/.test(text) ? parseInt(text, 8) : null;
    }

    // The checksum of a header: its bytes summed with the checksum field as blanks, unsigned as POSIX
    // says or signed as old tars wrote it.
    function checksum_holds(header) {
        const stored = octal_field(header.subarray(148, 156));
        let unsigned = 0;
        let signed = 0;
        for (let i = 0; i < 512; i++) {
            const byte = i >= 148 && i < 156 ? 32 : header[i];
            unsigned += byte;
            signed += byte < 128 ? byte : byte - 256;
        }
        return stored !== null && (stored === unsigned || stored === signed);
    }

    // The name the game gives a chunk's file: another spelling of its numbers (00_1.chunk, -0_1.chunk)
    // or a number beyond 64 bits names a file the game never reads.
    function game_chunk_name(name) {
        return name.slice(0, -'.chunk'.length).split('_').every(number => {
            const value = BigInt(number);
            return value.toString() === number && value >= -(2n ** 63n) && value < 2n ** 63n;
        });
    }

    // The chunk files of a tar archive; anything else in it is passed over. A file that is no tar
    // archive, a damaged or cut one, and a chunk file the game would not read throw with the reason.
    function read_archive(bytes) {
        if (bytes.length === 0) throw new Error('it is empty');
        for (const [magic, why] of NOT_TAR) {
            if (bytes.length >= magic.length && magic.every((byte, i) => bytes[i] === byte)) throw new Error(why);
        }
        if (bytes.length < 512) throw new Error(`it has ${bytes.length} bytes, less than one 512-byte block of a tar archive`);
        const files = [];
        let at = 0;
        let long_name = null;
        let ended = false;
        while (at + 512 <= bytes.length) {
            const header = bytes.subarray(at, at + 512);
            if (header.every(byte => byte === 0)) {
                ended = true;
                break;
            }
            if (!checksum_holds(header)) {
                throw new Error(at === 0 ? 'it is not a tar archive (or its first header is damaged)' : `it is damaged: the header at byte ${at} fails its checksum`);
            }
            const type = String.fromCharCode(header[156] || 48);
            // Only POSIX's ustar keeps a prefix of the path there; GNU's format keeps times.
            const prefix = text_of(header.subarray(257, 263)) === 'ustar' ? text_of(header.subarray(345, 500)) : '';
            const path = (long_name ?? (prefix ? `${prefix}/` : '') + text_of(header.subarray(0, 100))).replace(/^(\.\/)+/, '');
            const size = octal_field(header.subarray(124, 136));
            if (size === null) throw new Error(`it is damaged: the size of ${path} (at byte ${at}) is not an octal number`);
            const body = at + 512;
            if (body + size > bytes.length) {
                throw new Error(`it ends in the middle of ${type === 'L' ? 'a long file name' : path}, so it was cut short`);
            }
            long_name = null;
            if (type === 'L') {
                long_name = text_of(bytes.subarray(body, body + size));
            } else if (type === '0' || type === '7') {
                const name = path.slice(path.lastIndexOf('/') + 1);
                const directory = path.slice(0, path.length - name.length);
                if (CHUNK_NAME.test(name) && (directory === '' || directory === 'chunks/' || directory.endsWith('/chunks/'))) {
                    if (!game_chunk_name(name)) throw new Error(`${path} is not named as the game names a chunk file (as 0_-1.chunk)`);
                    if (size !== CHUNK_FILE_SIZE) {
                        throw new Error(`${path} has ${size} bytes, not the ${CHUNK_FILE_SIZE} of a chunk file`);
                    }
                    files.push({ name, bytes: bytes.slice(body, body + size) });
                }
            }
            at = body + Math.ceil(size / 512) * 512;
        }
        // tar ends an archive with blocks of zeros: without them it was cut short, maybe between files.
        if (!ended) throw new Error(`it ends at byte ${bytes.length} without the end-of-archive blocks, so it was cut short`);
        if (long_name !== null) throw new Error(`it ends with the long name ${long_name} and no file for it, so it is damaged`);
        if (files.length === 0) throw new Error('it holds no chunk files');
        return files;
    }

    async function download_world() {
        let archive;
        try {
            archive = write_archive(await world_files());
        } catch (error) {
            say(`The world cannot be downloaded: ${storage_trouble(error)}.`, true);
            return;
        }
        const blob = new Blob([archive], { type: 'application/x-tar' });
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = `tarnel-${WORLD}.tar`;
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }

    // Replaces the world's chunk files with the archive's in one IndexedDB transaction, and starts the
    // game afresh on them; a failure leaves the world as it was, and the game playing.
    let loading = false;
    async function load_world(file) {
        const refuse = why => say(`${file.name} cannot be loaded: ${why}; the world is unchanged.`, true);
        let files;
        try {
            files = read_archive(new Uint8Array(await file.arrayBuffer()));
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
        loading = true;
        await store_under_way;
        try {
            const transaction = (await connection()).transaction(FILES, 'readwrite');
            const stored = transaction.objectStore(FILES);
            for (const path of await request_done(stored.getAllKeys())) {
                if (path.startsWith(`${CHUNKS}/`) && CHUNK_NAME.test(path.slice(CHUNKS.length + 1))) stored.delete(path);
            }
            for (const { name, bytes } of files) stored.put(bytes, `${CHUNKS}/${name}`);
            await new Promise((resolve, reject) => {
                transaction.oncomplete = resolve;
                transaction.onabort = () => reject(transaction.error ?? new Error('the store was cut short'));
            });
        } catch (error) {
            loading = false;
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

    function start_game() {
        window.Module = {
            canvas,
            print: line => game_line(line, false),
            printErr: line => game_line(line, true),
            preRun: [mount_world],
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
                in_frame = true;
                return true;
            },
            postMainLoop: () => {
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
                make_ahead();
                read_files_ahead();
                rehearse_crossing();
                if (tarnel.first_frame_ms === null) {
                    tarnel.first_frame_ms = now;
                    tarnel.state = 'running';
                    if (tarnel.keeping && !store_failure) say(playing_text());
                    download_button.disabled = false;
                    load_input.disabled = !tarnel.keeping;
                    load_label.classList.toggle('disabled', load_input.disabled);
                }
            },
            onAbort: what => fail(`The game stopped: ${what}`),
        };
        const script = document.createElement('script');
        script.src = 'tarnel-web.js';
        script.onerror = () => fail('The game could not be loaded (tarnel-web.js).');
        document.body.appendChild(script);
        canvas.focus();
    }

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
        if (tarnel.state === 'running' && tarnel.keeping && !store_failure) say(playing_text());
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
        start_game();
    }

    if (location.protocol === 'file:') {
        fail('The game cannot run from a file: run ./scripts/web.sh and open the address it prints.');
        return;
    }
    if (!navigator.locks) {
        fail('This browser cannot keep a world to one tab (it has no Web Locks), so the game does not start.');
        return;
    }
    // Held as long as the page lives; a second tab on the world waits, touching nothing, and plays as
    // soon as the first is closed.
    const lock_name = `tarnel-world-${WORLD}`;
    const hold_lock = lock => {
        play(true);
        return new Promise(() => {});
    };
    navigator.locks.request(lock_name, { ifAvailable: true }, lock => {
        if (lock) return hold_lock(lock);
        tarnel.state = 'waiting';
        say(`The world ${WORLD} is open in another tab: this one waits, and plays as soon as that tab is closed.`, true);
        document.title = 'Tarnel: world open elsewhere';
        navigator.locks.request(lock_name, hold_lock);
        return undefined;
    }).catch(error => {
        // Site data blocked: no lock, no IndexedDB, no localStorage; the game still plays.
        if (tarnel.state === 'waiting' || tarnel.frames > 0) return;
        console.warn(`Web Locks: ${error.name}: ${error.message}`);
        play(false);
    });
})();
