// tarnel.js: the page around the game. One tab plays a world at a time (Web Locks); the world's chunk
// files live under /data in the game's file system (in memory), and every file that changes there is
// written to IndexedDB a moment later; the world leaves and enters the browser as a tar archive of its
// chunk files, laid out as the desktop game keeps them.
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

    const canvas = document.getElementById('canvas');
    const status_line = document.getElementById('status');
    const log = document.getElementById('log');
    const download_button = document.getElementById('download');
    const load_input = document.getElementById('load-input');

    // What the tests and the curious read: the state, the store's progress, the frames and their cost.
    const tarnel = {
        state: 'starting',  // starting, running, refused, failed
        message: '',
        changes: 0,         // changes made to the world's files so far
        stored: 0,          // how many of them IndexedDB holds
        frames: 0,
        first_frame_ms: null,  // from the start of the page's navigation
        frame_cpu_ms: [],      // the last frames' time in the game's frame procedure
        frame_end_ms: [],      // and when each of them ended
        archive: () => write_archive(world_files()),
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

    function request_done(request) {
        return new Promise((resolve, reject) => {
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
        });
    }

    function open_database() {
        const request = indexedDB.open(DATABASE, 1);
        request.onupgradeneeded = () => request.result.createObjectStore(FILES);
        return request_done(request);
    }

    // A path as the game gave it, relative to its working directory or not, as an absolute one.
    function absolute_path(path) {
        const parts = [];
        const whole = path.startsWith('/') ? path : `${FS.cwd()}/${path}`;
        for (const part of whole.split('/')) {
            if (part === '..') parts.pop();
            else if (part !== '' && part !== '.') parts.push(part);
        }
        return `/${parts.join('/')}`;
    }

    function world_changed(given) {
        if (typeof given !== 'string') return;
        const path = absolute_path(given);
        if (!path.startsWith(`${DATA}/`)) return;
        changed_paths.add(path);
        tarnel.changes++;
        schedule_store(STORE_DELAY_MS);
    }

    function schedule_store(delay) {
        if (store_timer === null && !storing) store_timer = setTimeout(store_world, delay);
    }

    function file_bytes(path) {
        const found = FS.analyzePath(path);
        return found.exists && FS.isFile(found.object.mode) ? FS.readFile(path) : null;
    }

    // Writes the changed files into IndexedDB, and removes those that are gone; a failure is said once
    // and tried again until it works. Resolves when this store ends; one under way is joined, not doubled.
    function store_world() {
        if (store_timer !== null) {
            clearTimeout(store_timer);
            store_timer = null;
        }
        if (storing) return store_under_way;
        storing = true;
        const upto = tarnel.changes;
        const paths = [...changed_paths];
        changed_paths.clear();
        store_under_way = new Promise(resolve => {
            const finish = error => {
                storing = false;
                if (error) {
                    for (const path of paths) changed_paths.add(path);
                    const text = `The world cannot be kept in this browser: ${error.message ?? error}`;
                    if (store_failure !== text) fail(text);
                    store_failure = text;
                    schedule_store(STORE_RETRY_MS);
                } else {
                    tarnel.stored = Math.max(tarnel.stored, upto);
                    if (store_failure) {
                        store_failure = '';
                        tarnel.state = 'running';
                        say('The world is kept in this browser again.');
                    }
                    if (tarnel.changes > tarnel.stored) schedule_store(STORE_DELAY_MS);
                }
                resolve();
            };
            try {
                const transaction = database.transaction(FILES, 'readwrite');
                const files = transaction.objectStore(FILES);
                for (const path of paths) {
                    const bytes = file_bytes(path);
                    if (bytes) files.put(bytes, path);
                    else files.delete(path);
                }
                transaction.oncomplete = () => finish(null);
                transaction.onabort = () => finish(transaction.error ?? new Error('the store was cut short'));
            } catch (error) {
                finish(error);
            }
        });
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

    // Every call of the game's file system that changes a file counts as a change of that file; a
    // rename changes both names.
    function watch_world() {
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

    // Puts the stored world's files in place before the game starts, so that its first frame sees them.
    function mount_world() {
        FS.mkdir(DATA);
        Module.addRunDependency('stored world');
        (async () => {
            database = await open_database();
            const transaction = database.transaction(FILES, 'readonly');
            const files = transaction.objectStore(FILES);
            const [paths, contents] = await Promise.all([request_done(files.getAllKeys()),
                                                         request_done(files.getAll())]);
            paths.forEach((path, i) => {
                FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
                FS.writeFile(path, contents[i]);
            });
        })().then(() => {
            watch_world();
            Module.removeRunDependency('stored world');
        }, error => {
            // Starting on an empty world would store it over the one that could not be read.
            fail(`The world kept in this browser cannot be read, so the game does not start: ${error.message ?? error}`);
        });
    }

    // Once more as the page goes away or out of sight: a change of the last fraction of a second.
    function store_now() {
        if (database && tarnel.changes > tarnel.stored) store_world();
    }
    window.addEventListener('pagehide', store_now);
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') store_now();
    });

    // --- The archive: a tar file of the chunk files under data/worlds/test_world/chunks/ ---

    function world_files() {
        const names = FS.readdir(CHUNKS).filter(name => CHUNK_NAME.test(name)).sort();
        return names.map(name => ({ name, bytes: FS.readFile(`${CHUNKS}/${name}`) }));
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

    function text_of(bytes) {
        const end = bytes.indexOf(0);
        return String.fromCharCode(...(end < 0 ? bytes : bytes.subarray(0, end)));
    }

    // The chunk files of a tar archive; anything else in it is passed over, and a damaged archive or a
    // chunk file of the wrong size throws with the reason.
    function read_archive(bytes) {
        const files = [];
        let at = 0;
        let long_name = null;
        while (at + 512 <= bytes.length) {
            const header = bytes.subarray(at, at + 512);
            if (header.every(byte => byte === 0)) break;
            let sum = 0;
            for (let i = 0; i < 512; i++) sum += i >= 148 && i < 156 ? 32 : header[i];
            if (parseInt(text_of(header.subarray(148, 156)).trim(), 8) !== sum) {
                throw new Error(`it is not a tar archive, or it is damaged (at byte ${at})`);
            }
            const size = parseInt(text_of(header.subarray(124, 136)).trim() || '0', 8);
            const type = String.fromCharCode(header[156] || 48);
            const body = at + 512;
            if (body + size > bytes.length) throw new Error('it ends in the middle of a file');
            const prefix = text_of(header.subarray(345, 500));
            let path = long_name ?? (prefix ? `${prefix}/` : '') + text_of(header.subarray(0, 100));
            long_name = null;
            if (type === 'L') {
                long_name = text_of(bytes.subarray(body, body + size));
            } else if (type === '0' || type === '7') {
                path = path.replace(/^(\.\/)+/, '');
                const name = path.slice(path.lastIndexOf('/') + 1);
                const directory = path.slice(0, path.length - name.length);
                if (CHUNK_NAME.test(name) && (directory === '' || directory.endsWith('chunks/'))) {
                    if (size !== CHUNK_FILE_SIZE) {
                        throw new Error(`${path} has ${size} bytes, not the ${CHUNK_FILE_SIZE} of a chunk file`);
                    }
                    files.push({ name, bytes: bytes.slice(body, body + size) });
                }
            }
            at = body + Math.ceil(size / 512) * 512;
        }
        if (files.length === 0) throw new Error('it holds no chunk files');
        return files;
    }

    function download_world() {
        const blob = new Blob([write_archive(world_files())], { type: 'application/x-tar' });
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = `tarnel-${WORLD}.tar`;
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }

    // Replaces the world's chunk files with the archive's, stores them, and starts the game afresh on them.
    async function load_world(file) {
        let files;
        try {
            files = read_archive(new Uint8Array(await file.arrayBuffer()));
        } catch (error) {
            say(`${file.name} cannot be loaded: ${error.message}; the world is unchanged.`, true);
            return;
        }
        Module.pauseMainLoop();
        tarnel.state = 'loading';
        for (const name of FS.readdir(CHUNKS)) {
            if (CHUNK_NAME.test(name)) FS.unlink(`${CHUNKS}/${name}`);
        }
        for (const { name, bytes } of files) FS.writeFile(`${CHUNKS}/${name}`, bytes);
        if (!await store_everything()) {
            fail(`The loaded world could not be kept in this browser: ${store_failure}`);
            return;
        }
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
            print: line => {
                console.log(line);
                if (line.startsWith('Collected ')) log_line(line);
            },
            printErr: line => {
                console.error(line);
                log_line(line);
            },
            preRun: [mount_world],
            preMainLoop: () => {
                if (tarnel.frames >= frame_limit) return false;
                // 60 frames a second as on the desktop, on a display that refreshes faster too: an animation
                // frame that comes well before the next one is due is passed over.
                const now = performance.now();
                if (now + FRAME_EARLY_MS < next_frame_due) return false;
                next_frame_due = Math.max(next_frame_due, now - FRAME_MS) + FRAME_MS;
                frame_started = now;
                return true;
            },
            postMainLoop: () => {
                const now = performance.now();
                tarnel.frame_cpu_ms.push(now - frame_started);
                tarnel.frame_end_ms.push(now);
                if (tarnel.frame_cpu_ms.length > 1200) {
                    tarnel.frame_cpu_ms.shift();
                    tarnel.frame_end_ms.shift();
                }
                tarnel.frames++;
                if (tarnel.first_frame_ms === null) {
                    tarnel.first_frame_ms = now;
                    tarnel.state = 'running';
                    say('Playing. The world is kept in this browser.');
                    download_button.disabled = false;
                    load_input.disabled = false;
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
    download_button.addEventListener('click', download_world);
    load_input.addEventListener('change', () => {
        if (load_input.files.length > 0) load_world(load_input.files[0]);
        load_input.value = '';
    });

    if (!navigator.locks) {
        fail('This browser cannot keep a world to one tab (it has no Web Locks), so the game does not start.');
        return;
    }
    // Held as long as the page lives; a second tab on the world is told so and touches nothing.
    navigator.locks.request(`tarnel-world-${WORLD}`, { ifAvailable: true }, lock => {
        if (!lock) {
            tarnel.state = 'refused';
            say(`The world ${WORLD} is open in another tab; close it there to play here.`, true);
            document.title = 'Tarnel: world open elsewhere';
            return undefined;
        }
        // Asks the browser not to clear the world when it runs short of space; it may say no.
        navigator.storage?.persist?.().catch(() => {});
        start_game();
        return new Promise(() => {});
    });
})();
