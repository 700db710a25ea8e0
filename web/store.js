// store.js: the world kept in IndexedDB: one record per file under /data, keyed by its path and
// holding its bytes, and the game's file system there watched: every call that changes a file is a
// change of the world, and a flushed save goes to the journal before the flush returns. Only the files that changed since the last store are written, in one transaction,
// so a store costs the same however large the world has grown, and after a crash IndexedDB holds one
// store's files or the one before. A failure is said once per reason and tried again until it works.
import { ahead, opened, read_start } from './ahead.js';
import { journal, journal_entries, journal_noted, journal_put, journal_remove } from './journal.js';
import { chunk_name_kind, names } from './names.js';
import { play_unkept, playing_text, release_lines, say, tarnel } from './status.js';

export { STORE_RETRY_MS, store, hold_stores, mount_world, save_unstored, put_quietly, request_done, drop_connection, files_to_read, storage_trouble, absolute_path, world_changed, frame_begins, frame_over, schedule_store, store_now, read_chunk_batches, replace_world, stored_worlds };

const DATABASE = 'tarnel';
const FILES = 'files';
// A change reaches IndexedDB this long after it was made, so that the files of one step go together.
const STORE_DELAY_MS = 100;
const STORE_RETRY_MS = 1000;

const store = {
    failure: '',             // why the last store failed; empty while storing works
    loading: false,          // an archive is replacing the world: nothing is stored meanwhile
    quiet: false,            // the page itself puts files in or takes them out: no change of the world
    changed: new Set(),      // paths changed since the last store began
    storing: new Set(),      // paths the store under way writes
    under_way: null,         // the store under way, or the last one
};
let database = null;
let store_timer = null;
let storing = false;

function request_done(request) {
    return new Promise((resolve, reject) => {
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
    });
}

function transaction_done(transaction) {
    return new Promise((resolve, reject) => {
        transaction.oncomplete = resolve;
        transaction.onabort = () => reject(transaction.error ?? new Error('the store was cut short'));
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

// A connection that failed may hold on to what made it fail: the next use opens a fresh one.
function drop_connection() {
    database?.close();
    database = null;
}

async function files_to_read() {
    return (await connection()).transaction(FILES, 'readonly').objectStore(FILES);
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
    if (typeof given !== 'string' || store.quiet) return;
    const path = absolute_path(given);
    if (!path.startsWith(`${names.data}/`)) return;
    store.changed.add(path);
    tarnel.changes++;
    if (in_frame) store_due = true;
    else schedule_store(journal.unstored.size > 0 ? 0 : STORE_DELAY_MS);
}

function frame_begins() {
    in_frame = true;
}

function frame_over() {
    in_frame = false;
    if (!store_due) return;
    store_due = false;
    schedule_store(journal.unstored.size > 0 ? 0 : STORE_DELAY_MS);
}

function schedule_store(delay) {
    if (!tarnel.keeping || store.loading || storing) return;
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
        `${journal.works ? ' and its journal' : ''} and are stored by themselves once that works again; ` +
        'Download world keeps them now.', true);
    console.error(tarnel.message);
}

// Writes the changed files into IndexedDB, and removes those that are gone. Resolves when this store
// ends; one under way is joined.
function store_world() {
    if (store_timer !== null) {
        clearTimeout(store_timer);
        store_timer = null;
    }
    if (storing || store.loading) return store.under_way;
    storing = true;
    const upto = tarnel.changes;
    const paths = [...store.changed];
    const journalled = paths.filter(path => journal.unstored.has(path)).map(path => [path, journal.unstored.get(path)]);
    store.changed.clear();
    for (const path of paths) store.storing.add(path);
    store.under_way = (async () => {
        let error = null;
        try {
            const transaction = (await connection()).transaction(FILES, 'readwrite');
            const files = transaction.objectStore(FILES);
            for (const path of paths) {
                const bytes = file_bytes(path);
                if (bytes) files.put(bytes, path);
                else files.delete(path);
            }
            await transaction_done(transaction);
        } catch (caught) {
            error = caught;
        }
        storing = false;
        store.storing.clear();
        if (error) {
            for (const path of paths) store.changed.add(path);
            const text = storage_trouble(error);
            if (store.failure !== text) store_failed(text);
            store.failure = text;
            drop_connection();
            release_lines();
            schedule_store(STORE_RETRY_MS);
            return;
        }
        tarnel.stored = Math.max(tarnel.stored, upto);
        for (const [path, count] of journalled) {
            if (journal.unstored.get(path) !== count) continue;
            journal.unstored.delete(path);
            journal_remove(path);
        }
        tarnel.journal = journal.unstored.size;
        if (store.failure) {
            store.failure = '';
            say(`The world is kept in this browser again. ${playing_text()}`);
        }
        if (journal.unstored.size === 0) release_lines();
        if (tarnel.changes > tarnel.stored) schedule_store(journal.unstored.size > 0 ? 0 : STORE_DELAY_MS);
    })();
    return store.under_way;
}

// No store starts from now on, one due included; resolves once the one under way has ended. An
// archive replacing the world must not have the files it replaces stored over it.
function hold_stores() {
    store.loading = true;
    clearTimeout(store_timer);
    store_timer = null;
    return store.under_way;
}

// Once more as the page goes away or out of sight: a change of the last fraction of a second.
function store_now() {
    if (tarnel.keeping && !store.loading && tarnel.changes > tarnel.stored) store_world();
    return store.under_way;
}

// Whether a save the game flushed is not stored yet, while storing works: lines after it wait.
function save_unstored() {
    return journal.unstored.size > 0 && !store.failure;
}

// --- The chunk files as a whole, for Download world and Load world ---

// Every record under a folder sorts between these two keys: '0' follows '/'.
function folder_range(folder) {
    return IDBKeyRange.bound(`${folder}/`, `${folder}0`);
}

function chunk_range() {
    return folder_range(names.chunks);
}

// The name of a record's chunk file, or null for a record that is none (a temporary, another file).
function stored_chunk_name(path, chunks = names.chunks) {
    if (!path.startsWith(`${chunks}/`)) return null;
    const name = path.slice(chunks.length + 1);
    return !name.includes('/') && chunk_name_kind(name) === 1 ? name : null;
}

// The stored chunk files in the order of their names, `batch` records at a time, all read in one
// transaction so that they are one moment's world: calls take(name_bytes_pairs) for each batch, which
// must not wait on anything but this store between batches.
async function read_chunk_batches(batch, take) {
    const files = await files_to_read();
    let range = chunk_range();
    for (;;) {
        const [paths, contents] = await Promise.all([request_done(files.getAllKeys(range, batch)),
                                                     request_done(files.getAll(range, batch))]);
        if (paths.length === 0) return;
        const found = [];
        paths.forEach((path, i) => {
            const name = stored_chunk_name(path);
            if (name !== null) found.push([name, contents[i]]);
        });
        take(found);
        if (paths.length < batch) return;
        range = IDBKeyRange.bound(paths[paths.length - 1], `${names.chunks}0`, true, false);
    }
}

// Replaces every stored chunk file of the world in `folder` (/data/worlds/W) with `files` ({name,
// bytes}) in one transaction; given its world file too (its bytes, or null for none), every record.
async function replace_world(folder, files, world_file) {
    const transaction = (await connection()).transaction(FILES, 'readwrite');
    const stored = transaction.objectStore(FILES);
    const chunks = `${folder}/${names.folder_name}`;
    if (world_file !== undefined) stored.delete(folder_range(folder));
    if (world_file) stored.put(world_file, `${folder}/${names.file_name}`);
    for (const path of await request_done(stored.getAllKeys(folder_range(chunks)))) {
        if (stored_chunk_name(path, chunks) !== null) stored.delete(path);
    }
    for (const { name, bytes } of files) stored.put(bytes, `${chunks}/${name}`);
    await transaction_done(transaction);
}

// The names of the worlds IndexedDB holds records of: one key read for each, the first past the last
// world's records ('0' follows '/').
async function stored_worlds() {
    const files = await files_to_read();
    const top = names.worlds;
    const found = [];
    for (let key = top; (key = await request_done(files.getKey(IDBKeyRange.lowerBound(key))))?.startsWith(top);) {
        found.push(key.slice(top.length, key.indexOf('/', top.length)));
        key = `${top}${found.at(-1)}0`;
    }
    return found;
}

// --- The game's files under /data, watched ---

// The game flushes a save's temporary, NAME.XXXXXX in the chunk folder's .temporary, just before it
// renames it to NAME: that file goes to the journal under NAME. 0, or non-zero when neither the
// journal nor IndexedDB can keep it, which fails the save as a failing disk would.
function flush_file(fd) {
    const stream = FS.getStream(fd);
    if (!tarnel.keeping || !stream || !FS.isFile(stream.node.mode)) return 0;
    const path = absolute_path(stream.path).replace(/\/\.temporary\/([^/]+)\.[A-Za-z0-9]{6}$/, '/$1');
    if (!path.startsWith(`${names.data}/`)) return 0;
    const bytes = FS.readFile(stream.path);
    if (!journal_put(path, bytes) && store.failure) return 1;
    journal_noted(path);
    tarnel.journal = journal.unstored.size;
    return 0;
}

// Every call of the game's file system that changes a file counts as a change of that file; a
// rename changes both names.
function watch_world() {
    // The game looks at a file before it reads it, and at a file read ahead before it takes its chunk.
    for (const name of ['open', 'lstat']) {
        const original = FS[name];
        FS[name] = (path, ...rest) => {
            if (ahead.made.size > 0 && !ahead.reading && typeof path === 'string' &&
                (ahead.made.has(path) || absolute_path(path) !== path)) opened(path);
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

function plain_name(name) {
    return name !== '' && name !== '.' && name !== '..' && !name.includes('/');
}

function shorten_chunk_lookups() {
    const chunks = names.chunks;
    const world_folder = chunks.slice(0, -names.folder_name.length - 1);
    const in_world = `${names.folder_name}/`;
    const calculate_at = SYSCALLS.calculateAt;
    SYSCALLS.calculateAt = (dirfd, path, ...rest) => {
        if (typeof path === 'string' && path.startsWith(in_world) && plain_name(path.slice(in_world.length)) &&
            FS.getStream(dirfd)?.path === world_folder) return `${world_folder}/${path}`;
        return calculate_at(dirfd, path, ...rest);
    };
    const lookup = FS.lookupPath;
    FS.lookupPath = (path, options = {}) => {
        if (options.parent || typeof path !== 'string' || !path.startsWith(`${chunks}/`)) return lookup(path, options);
        const name = path.slice(chunks.length + 1);
        if (!plain_name(name)) return lookup(path, options);
        if (chunk_folder === null) {
            try {
                chunk_folder = lookup(chunks, { follow: true }).node;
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

// The folder the world lives in, the short lookups and the flush, before anything reaches the files.
function prepare_files() {
    FS.mkdir(names.data);
    shorten_chunk_lookups();
    Module.tarnel_flush = flush_file;
}

// Puts a file in the file system that is no change of the world: the stored one, or one made ahead.
function put_quietly(path, bytes) {
    store.quiet = true;
    try {
        FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
        FS.writeFile(path, bytes);
    } finally {
        store.quiet = false;
    }
}

// The world's own file, which says its seed, before the game starts.
async function read_world_file() {
    const bytes = await request_done((await files_to_read()).get(names.world_file));
    if (bytes) put_quietly(names.world_file, bytes);
}

// Puts the stored world's files around the start in place before the game starts, so that its first
// frame sees them, and the journal's over them: changes the last page flushed but did not store.
function mount_world() {
    prepare_files();
    if (!tarnel.keeping) return;
    Module.addRunDependency('stored world');
    Promise.all([read_start(), read_world_file()]).then(() => {
        const entries = journal_entries(`${names.world_folder}/`);
        for (const { path, bytes } of entries) {
            FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
            FS.writeFile(path, bytes);
            journal_noted(path);
        }
        tarnel.journal = journal.unstored.size;
        watch_world();
        for (const { path } of entries) world_changed(path);
        Module.removeRunDependency('stored world');
    }, error => {
        // Starting on an empty world and storing it would write over the one that could not be read.
        play_unkept(`The world kept in this browser cannot be read (${storage_trouble(error)}), so this ` +
                    'page plays one that ends with it: reload to try again.');
        Module.removeRunDependency('stored world');
    });
}
