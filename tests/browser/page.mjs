// page.mjs: the game's page in headless chromium, served as scripts/web.sh serves it. Run by page.sh.
//
//   node page.mjs first-frame PAGE_DIR OUT.png
//       the page's first frame, as the canvas shows it at its own size
//   node page.mjs world PAGE_DIR WORK_DIR ARCHIVE.tar
//       refuses every kind of bad archive made from ARCHIVE.tar in WORK_DIR, loads ARCHIVE.tar (a tree
//       north of the start), collects the tree, reloads, finds it still gone, walks right until column
//       3 is streamed in, and downloads the world to WORK_DIR/download/
//   node page.mjs second-tab PAGE_DIR
//       a second tab on the world waits while the first plays on, and takes over when it is closed
//   node page.mjs keys PAGE_DIR ARCHIVE.tar
//       a key held while the page loses the keys (a button takes the focus, another tab comes to the
//       front) is let go: the player stops
//   node page.mjs lasting PAGE_DIR WORK_DIR ARCHIVE.tar
//       a tree collected, and the page reloaded, navigated away, closed or the browser killed at the
//       very moment its line shows: the tree stays gone (PAGE_RUNS times each, once by default)
//   node page.mjs ahead PAGE_DIR ROAD.tar
//       the road loaded while a change of the world before waits to be stored is the road, the change
//       not stored over it; a stored chunk far from the start is not read at start, and is the stored
//       one, not generated over it, when the player walks up to it
//   node page.mjs storage PAGE_DIR WORK_DIR ARCHIVE.tar
//       a full quota, a full disk, blocked site data, a page opened as a file: each said in one line
//       with its reason, the game playing on, and storing resuming by itself once there is room
//
//   node --experimental-websocket page.mjs worlds PAGE_DIR WORK_DIR
//       bad names and seeds of a new world refused in their lines; a world w of seed -42 made, its chunk
//       0_0 the game's for that seed, downloaded to WORK_DIR/download/; test_world played again on its
//       own chunks; w deleted once confirmed; w's archive loaded with its world file damaged, which
//       the game refuses to play, and as it is
//
// Every wait is for a condition, with a deadline that only a broken page reaches.
import { closeSync, mkdirSync, openSync, readFileSync, readdirSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { launch } from './chromium.mjs';
import { serve } from './page_server.mjs';

const DEADLINE_MS = Number(process.env.PAGE_DEADLINE_MS ?? 120000);
const COLLECTED = 'Collected Tree from Vec2i{x = 0, y = -1}';

function fail(text) {
    console.error(`FAIL: ${text}`);
    process.exit(1);
}

function sleep(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

async function open_browser(options = {}) {
    const browser = await launch({
        ...options,
        width: 1280, height: 900, timeout: DEADLINE_MS,
        args: ['--disable-renderer-backgrounding', '--disable-background-timer-throttling',
               '--disable-backgrounding-occluded-windows'],
    });
    // The canvas at its own size, one device pixel per pixel, with room below it for the buttons.
    await browser.send('Emulation.setDeviceMetricsOverride',
        { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    return browser;
}

// A page waiting for the world's lock is no failure: the page before it may still be letting it go.
async function wait_running(browser) {
    await browser.wait_for('window.tarnel && (tarnel.state === "running" || tarnel.state === "failed")', DEADLINE_MS)
        .catch(async error => fail(`${error.message}; the page says: ${await browser.evaluate('tarnel.state + ": " + tarnel.message')}`));
    const state = await browser.evaluate('tarnel.state + ": " + tarnel.message');
    if (!state.startsWith('running')) fail(`the page is not playing: ${state}`);
}

const KEYS = {
    ArrowUp: { code: 'ArrowUp', key: 'ArrowUp', windowsVirtualKeyCode: 38 },
    ArrowRight: { code: 'ArrowRight', key: 'ArrowRight', windowsVirtualKeyCode: 39 },
    KeyD: { code: 'KeyD', key: 'd', windowsVirtualKeyCode: 68 },
    KeyA: { code: 'KeyA', key: 'a', windowsVirtualKeyCode: 65 },
    Escape: { code: 'Escape', key: 'Escape', windowsVirtualKeyCode: 27 },
};

function key(browser, name, type) {
    return browser.send('Input.dispatchKeyEvent', { type, ...KEYS[name] });
}

function console_lines(browser) {
    return browser.console.map(entry => entry.text);
}

// Holds a key while `frames` frames pass, or until `until` (an async function) holds.
async function hold(browser, name, frames, until = async () => false) {
    const start = await browser.evaluate('tarnel.frames');
    await key(browser, name, 'keyDown');
    const deadline = Date.now() + DEADLINE_MS;
    try {
        for (;;) {
            if (await until()) return true;
            if (await browser.evaluate('tarnel.frames') >= start + frames) return until();
            if (Date.now() > deadline) fail(`${frames} frames did not pass within ${DEADLINE_MS} ms`);
            await sleep(20);
        }
    } finally {
        await key(browser, name, 'keyUp');
    }
}

// The chunks of column 3, which walking right into chunk 1 streams in (the page may have made their
// files ahead before).
const COLUMN_3_STREAMED = '[-2, -1, 0, 1, 2].map(y => `/data/worlds/test_world/chunks/3_${y}.chunk`)' +
    '.every(path => FS.analyzePath(path).exists && !tarnel.made_ahead(path))';

// Waits until IndexedDB holds every change made so far.
async function wait_stored(browser) {
    await browser.wait_for('tarnel.changes > 0 && tarnel.stored === tarnel.changes', DEADLINE_MS);
}

// The members of an archive made by tar: each header's offset, name and size; and where they end.
function tar_headers(bytes) {
    const headers = [];
    let at = 0;
    while (!bytes.subarray(at, at + 512).every(byte => byte === 0)) {
        const field = (from, to) => bytes.subarray(at + from, at + to).toString('latin1').replace(/\0.*$/s, '');
        const size = parseInt(field(124, 136).trim() || '0', 8);
        headers.push({ at, name: field(0, 100), size });
        at += 512 + Math.ceil(size / 512) * 512;
    }
    return { headers, end: at };
}

// A tar header with some fields replaced ([offset, width, text]) and its checksum made anew.
function tar_header_with(header, fields) {
    const copy = Buffer.from(header);
    for (const [at, width, text] of fields) {
        copy.fill(0, at, at + width);
        copy.write(text, at, 'latin1');
    }
    copy.fill(32, 148, 156);
    const sum = copy.reduce((total, byte) => total + byte, 0);
    copy.write(`${sum.toString(8).padStart(6, '0')}\0 `, 148, 'latin1');
    return copy;
}

// Every kind of bad archive a player can meet, made from the good one, and the words that must name
// its fault: [file name, bytes, fault].
function bad_archives(good) {
    const { headers, end } = tar_headers(good);
    const chunks = headers.filter(member => member.name.endsWith('.chunk'));
    const [first, last] = [chunks[0], chunks.at(-1)];
    const header = good.subarray(first.at, first.at + 512);
    const data = good.subarray(first.at + 512, first.at + 512 + first.size);
    const octal = size => size.toString(8).padStart(11, '0');
    const NAME = 0, SIZE = 124, TYPE = 156;
    // A member: its header, its data, and the zeros that fill its last block.
    const member = (head, body) => Buffer.concat([head, body, Buffer.alloc((512 - (body.length % 512)) % 512)]);
    const archive = (...members) => Buffer.concat([...members, Buffer.alloc(1024)]);
    const sized = size => archive(member(tar_header_with(header, [[SIZE, 12, octal(size)]]),
        Buffer.concat([data, Buffer.alloc(1)]).subarray(0, size)));
    const long_name = 'data/worlds/test_world/chunks/' + 'x'.repeat(100) + '/0_0.chunk';
    const long_header = size => tar_header_with(header, [[NAME, 100, '././@LongLink'], [SIZE, 12, octal(size)], [TYPE, 1, 'L']]);
    const flipped = Buffer.from(good);
    flipped[last.at + 1] ^= 1;
    let seed = 12345;
    const noise = Buffer.alloc(4096).map(() => (seed = (seed * 1103515245 + 12345) % 2147483648) >> 16);
    return [
        ['empty.tar', Buffer.alloc(0), 'it is empty'],
        ['short.tar', good.subarray(0, 300), 'it has 300 bytes, less than one 512-byte block'],
        ['noise.tar', noise, 'it is not a tar archive'],
        ['later-checksum.tar', flipped, `the header at byte ${last.at} fails its checksum`],
        ['cut-in-file.tar', good.subarray(0, first.at + 512 + 2000), `it ends in the middle of ${first.name}, so it was cut short`],
        ['cut-between.tar', good.subarray(0, end), `it ends at byte ${end} without the end-of-archive blocks`],
        ['chunk-short.tar', sized(first.size - 1), `${first.name} has ${first.size - 1} bytes, not the ${first.size} of a chunk file`],
        ['chunk-long.tar', sized(first.size + 1), `${first.name} has ${first.size + 1} bytes, not the ${first.size} of a chunk file`],
        ['no-chunks.tar', archive(member(tar_header_with(header, [[NAME, 100, 'data/worlds/test_world/notes.txt']]), data)),
         'it holds no chunk files'],
        ['size-not-octal.tar', archive(member(tar_header_with(header, [[SIZE, 12, '0000005x764']]), data)),
         `the size of ${first.name} (at byte 0) is not an octal number`],
        ['long-name-cut.tar', Buffer.concat([long_header(long_name.length + 1), Buffer.from(long_name.slice(0, 60))]),
         'it ends in the middle of a long file name, so it was cut short'],
        ['long-name-alone.tar', archive(member(long_header(long_name.length + 1), Buffer.from(`${long_name}\0`))),
         `it ends with the long name ${long_name} and no file for it`],
        ['odd-name.tar', archive(member(tar_header_with(header, [[NAME, 100, 'data/worlds/test_world/chunks/00_0.chunk']]), data)),
         'data/worlds/test_world/chunks/00_0.chunk is not named as the game names a chunk file'],
        ['world.tar.gz', gzipSync(good), 'it is compressed with gzip'],
        ['world.zip', Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), good]), 'it is a zip archive'],
    ];
}

// The height of a window of this width whose frame is 1280 by 720 pixels: the bar and the log below
// the frame take the rest.
async function window_for_frame(browser, url) {
    await browser.navigate(url);
    await browser.wait_for('window.tarnel && tarnel.frames === 1', DEADLINE_MS);
    return 720 + await browser.evaluate('window.innerHeight - document.getElementById("canvas").getBoundingClientRect().height');
}

async function first_frame(page_dir, out) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    try {
        const url = `${server.url}index.html?frames=1`;
        const height = await window_for_frame(browser, url);
        await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height, deviceScaleFactor: 1, mobile: false });
        await browser.navigate(url);
        await browser.wait_for('window.tarnel && tarnel.frames === 1', DEADLINE_MS);
        const box = await browser.evaluate('JSON.stringify(document.getElementById("canvas").getBoundingClientRect())');
        const { x, y, width, height: tall } = JSON.parse(box);
        if (x !== 0 || y !== 0 || width !== 1280 || tall !== 720) fail(`the canvas lies at ${box}, not at its own size`);
        // A frame that is no longer drawn stays on the screen: the picture is the first frame's.
        const shot = await browser.send('Page.captureScreenshot',
            { format: 'png', clip: { x: 0, y: 0, width: 1280, height: 720, scale: 1 } });
        writeFileSync(out, Buffer.from(shot.data, 'base64'));
        // Two device pixels to a pixel: the same view at twice the scale, every pixel of the frame a
        // sharp two-by-two square (page.sh compares).
        await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height, deviceScaleFactor: 2, mobile: false });
        await browser.navigate(url);
        await browser.wait_for('window.tarnel && tarnel.frames === 1 && window.devicePixelRatio === 2', DEADLINE_MS);
        const size = await browser.evaluate('[canvas.width, canvas.height].join("x")');
        if (size !== '2560x1440') fail(`at two device pixels a pixel the frame has ${size} pixels`);
        const double = await browser.send('Page.captureScreenshot',
            { format: 'png', clip: { x: 0, y: 0, width: 1280, height: 720, scale: 1 } });
        writeFileSync(out.replace(/\.png$/, '-2x.png'), Buffer.from(double.data, 'base64'));
        // A laptop's window, lower than the frame: all of the frame and the status bar in sight, the frame
        // filling the room above the bar in whole device pixels, one canvas pixel to each.
        await browser.send('Emulation.setDeviceMetricsOverride', { width: 1366, height: 650, deviceScaleFactor: 1, mobile: false });
        await browser.wait_for('window.innerHeight === 650 && canvas.width === 1366', DEADLINE_MS);
        const fit = JSON.parse(await browser.evaluate(`JSON.stringify({
            canvas: document.getElementById('canvas').getBoundingClientRect(),
            bar: document.getElementById('bar').getBoundingClientRect(),
            log: document.getElementById('log').getBoundingClientRect(),
            size: [document.getElementById('canvas').width, document.getElementById('canvas').height] })`));
        if (fit.bar.bottom > 650 || fit.log.bottom > 650) fail(`the status bar lies below a 650 pixel window: ${JSON.stringify(fit)}`);
        // The bar and the log keep their own height, the log's four lines whether written or not.
        if (fit.canvas.width !== 1366 || fit.canvas.bottom !== fit.bar.top || fit.bar.bottom !== fit.log.top ||
            fit.log.bottom !== 650) {
            fail(`the frame does not fill a 650 pixel window above the bar: ${JSON.stringify(fit)}`);
        }
        if (fit.size.join('x') !== `${fit.canvas.width}x${fit.canvas.height}`) {
            fail(`the frame's ${fit.size.join('x')} pixels are not one to a device pixel: ${JSON.stringify(fit)}`);
        }
        const errors = browser.errors();
        if (errors.length > 0) fail(`the page reported errors: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
        server.stop();
    }
}

async function world(page_dir, work_dir, archive) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    try {
        await browser.navigate(`${server.url}index.html`);
        await wait_running(browser);

        // The desktop's world, as an archive made by tar, replaces the page's; the page starts afresh on it.
        const { root } = await browser.send('DOM.getDocument');
        const { nodeId } = await browser.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#load-input' });

        // A bad archive is refused in one line that names its fault, the world's files stay as they
        // were, and the game plays on. Every line the page says is kept, so none is missed.
        await browser.evaluate(`(() => {
            let message = tarnel.message;
            window.said = [message];
            Object.defineProperty(tarnel, 'message', { get: () => message, set: text => { message = text; said.push(text); } });
            return true;
        })()`);
        const world_files = 'JSON.stringify(FS.readdir("/data/worlds/test_world/chunks").sort()' +
            '.map(name => `/data/worlds/test_world/chunks/${name}`).filter(path => FS.isFile(FS.stat(path).mode) && !tarnel.made_ahead(path))' +
            '.map(path => [path, FS.readFile(path).reduce((hash, byte) => Math.imul(hash ^ byte, 16777619) >>> 0, 2166136261)]))';
        const files_before = await browser.evaluate(world_files);
        const bad_dir = join(work_dir, 'bad');
        mkdirSync(bad_dir, { recursive: true });
        for (const [name, bytes, fault] of bad_archives(readFileSync(archive))) {
            const bad = join(bad_dir, name);
            writeFileSync(bad, bytes);
            const frames = await browser.evaluate('tarnel.frames');
            await browser.send('DOM.setFileInputFiles', { nodeId, files: [bad] });
            const refusal = `said.find(line => line.startsWith(${JSON.stringify(`${name} cannot be loaded: `)}))`;
            await browser.wait_for(refusal, DEADLINE_MS)
                .catch(async () => fail(`${name} was not refused: ${await browser.evaluate('JSON.stringify(said.slice(-3))')}`));
            const said = await browser.evaluate(refusal);
            if (!said.includes(fault) || !said.endsWith('; the world is unchanged.')) fail(`the refusal of ${name} does not say "${fault}": ${said}`);
            const files_after = await browser.evaluate(world_files);
            if (files_after !== files_before) fail(`refusing ${name} changed the world: ${files_before} -> ${files_after}`);
            await browser.wait_for(`tarnel.state === "running" && tarnel.frames > ${frames + 10}`, DEADLINE_MS)
                .catch(async () => fail(`the page stopped playing at ${name}: ${await browser.evaluate('tarnel.state')}`));
        }
        const reloaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
        await browser.send('DOM.setFileInputFiles', { nodeId, files: [archive] });
        await reloaded.catch(async error => {
            fail(`${error.message}; the page says: ${await browser.evaluate('tarnel.message')}`);
        });
        await wait_running(browser);

        // The tree north of the start goes, the line is on the console, and the change reaches IndexedDB.
        if (!await hold(browser, 'ArrowUp', 600, async () => console_lines(browser).includes(COLLECTED))) {
            fail(`no "${COLLECTED}" on the console: ${JSON.stringify(console_lines(browser).slice(-10))}`);
        }
        await wait_stored(browser);
        const shown = await browser.evaluate('document.getElementById("log").textContent');
        if (!shown.includes(COLLECTED)) fail(`the page does not show the collected tree: ${shown}`);

        // After a reload the tree is still gone: pressing towards it collects nothing.
        const before = browser.console.length;
        await browser.navigate(`${server.url}index.html`);
        await wait_running(browser);
        await hold(browser, 'ArrowUp', 30);
        const again = console_lines(browser).slice(before).filter(line => line.startsWith('Collected'));
        if (again.length > 0) fail(`the tree came back after a reload: ${again}`);

        // Walking right across a chunk border streams in new land, and its chunk files are written.
        if (!await hold(browser, 'KeyD', 3600, () => browser.evaluate(COLUMN_3_STREAMED))) {
            fail('holding D did not stream in the chunks of column 3');
        }

        // Escape quits the desktop game; the page has no window to close and plays on.
        await hold(browser, 'Escape', 10);
        const after_escape = await browser.evaluate('tarnel.frames');
        await browser.wait_for(`tarnel.frames > ${after_escape + 30} && tarnel.state === "running"`, DEADLINE_MS);

        // The download button gives the world as an archive.
        const download_dir = join(work_dir, 'download');
        mkdirSync(download_dir, { recursive: true });
        await browser.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: download_dir });
        await browser.evaluate('document.getElementById("download").click(), true');
        const deadline = Date.now() + DEADLINE_MS;
        while (!readdirSync(download_dir).includes('tarnel-test_world.tar')) {
            if (Date.now() > deadline) fail(`no archive was downloaded: ${readdirSync(download_dir)}`);
            await sleep(50);
        }
        const errors = browser.errors();
        if (errors.length > 0) fail(`the page reported errors: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
        server.stop();
    }
}

// The title of tab `target_id`, once it is `title`.
async function wait_title(browser, target_id, title) {
    const deadline = Date.now() + DEADLINE_MS;
    for (;;) {
        const { targetInfos } = await browser.send('Target.getTargets');
        const now = targetInfos.find(target => target.targetId === target_id)?.title ?? '';
        if (now === title) return;
        if (Date.now() > deadline) fail(`tab ${target_id} is titled "${now}", not "${title}"`);
        await sleep(50);
    }
}

// A second tab opened while the first plays waits and touches nothing; the first plays on. Closed,
// the first hands the world to a waiting second, which plays without a reload.
async function second_tab(page_dir) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    try {
        await browser.navigate(`${server.url}index.html`);
        await wait_running(browser);
        const second = await browser.open_page(`${server.url}index.html`);
        await wait_title(browser, second.target_id, 'Tarnel: world open elsewhere');
        const waiting = await second.evaluate('tarnel.state + ": " + tarnel.message');
        if (!waiting.startsWith('waiting') || !waiting.includes('waits')) fail(`the second tab says "${waiting}"`);
        // The first tab, hidden behind the second meanwhile, plays on when it is shown again.
        await browser.send('Target.closeTarget', { targetId: second.target_id });
        await browser.send('Page.bringToFront');
        const frames = await browser.evaluate('tarnel.frames');
        await browser.wait_for(`tarnel.frames > ${frames + 10} && tarnel.state === "running"`, DEADLINE_MS);

        const third = await browser.open_page(`${server.url}index.html`);
        await wait_title(browser, third.target_id, 'Tarnel: world open elsewhere');
        if (await third.evaluate('tarnel.frames') !== 0) fail('a waiting tab played');
        await third.send('Target.closeTarget', { targetId: browser.target_id });
        await wait_running(third);
        await third.wait_for('tarnel.frames > 10', DEADLINE_MS);
        const errors = third.errors();
        if (errors.length > 0) fail(`the tab that took over reported errors: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
        server.stop();
    }
}

const TREE_TYPE = 'FS.readFile("/data/worlds/test_world/chunks/0_-1.chunk")[16 + 23 * 31 + 20]';

// ARCHIVE.tar, with a tree north of the start unless it is a road, becomes the page's world; resolves
// once it plays on it.
async function load_archive(client, archive, tree = true) {
    const { root } = await client.send('DOM.getDocument');
    const { nodeId } = await client.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#load-input' });
    const reloaded = client.wait_event('Page.loadEventFired', DEADLINE_MS);
    await client.send('DOM.setFileInputFiles', { nodeId, files: [archive] });
    await reloaded.catch(async error => {
        fail(`${error.message}; the page says: ${await client.evaluate('tarnel.message')}`);
    });
    await wait_running(client);
    if (tree && await client.evaluate(TREE_TYPE) === 0) fail('the loaded archive has no tree north of the start');
}

// Holds ArrowUp until the collected tree's line is on the console: the moment the page shows it.
async function collect_tree(client) {
    const shown = client.wait_event('Runtime.consoleAPICalled', DEADLINE_MS,
        params => params.args[0]?.value === COLLECTED);
    await key(client, 'ArrowUp', 'keyDown');
    await shown.catch(error => fail(`${error.message}: no "${COLLECTED}"`));
}

async function player_tile(client) {
    return JSON.stringify(await client.evaluate('tarnel.player()'));
}

// Holds D until the player has moved, then takes the keys away with `away` and gives them back with
// `back`: the player stands still from then on although nothing let D go.
async function keys(page_dir, archive) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    try {
        await browser.navigate(`${server.url}index.html`);
        await wait_running(browser);
        await load_archive(browser, archive);
        const ways = [
            ['a button of the page taking the focus',
             () => browser.evaluate('document.getElementById("download").focus(), true'),
             () => browser.evaluate('document.getElementById("canvas").focus(), true')],
            ['another tab coming to the front', async () => {
                const other = await browser.open_page('about:blank');
                await browser.wait_for('document.visibilityState === "hidden"', DEADLINE_MS);
                return other;
            }, async other => {
                await browser.send('Target.closeTarget', { targetId: other.target_id });
                await browser.send('Page.bringToFront');
                await browser.wait_for('document.visibilityState === "visible"', DEADLINE_MS);
            }],
        ];
        for (const [name, away, back] of ways) {
            const start = await player_tile(browser);
            await key(browser, 'KeyD', 'keyDown');
            await browser.wait_for(`JSON.stringify(tarnel.player()) !== ${JSON.stringify(start)}`, DEADLINE_MS);
            await back(await away());
            const frames = await browser.evaluate('tarnel.frames');
            await browser.wait_for(`tarnel.frames > ${frames + 20}`, DEADLINE_MS);
            const stopped = await player_tile(browser);
            await browser.wait_for(`tarnel.frames > ${frames + 80}`, DEADLINE_MS);
            const later = await player_tile(browser);
            if (later !== stopped) fail(`after ${name} the player walks on by itself: ${stopped} -> ${later}`);
            await key(browser, 'KeyD', 'keyUp');
        }
    } finally {
        await browser.close();
        server.stop();
    }
}

async function lasting(page_dir, work_dir, archive) {
    const runs = Number(process.env.PAGE_RUNS ?? 1);
    const server = await serve(page_dir);
    const profile = join(work_dir, 'profile');
    mkdirSync(profile, { recursive: true });
    let browser = await open_browser({ profile });
    const index = `${server.url}index.html`;
    // Each ends the page that shows the line at once, and opens the game again in `browser`.
    const endings = {
        reload: async () => {
            const loaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
            await browser.send('Page.reload');
            await loaded;
        },
        navigation: async () => {
            await browser.navigate('about:blank');
            await browser.navigate(index);
        },
        'tab close': null,
        'browser kill': async () => {
            await browser.kill();
            browser = await open_browser({ profile });
            await browser.navigate(index);
        },
    };
    try {
        await browser.navigate(index);
        await wait_running(browser);
        for (let run = 0; run < runs; run++) {
            for (const [name, ending] of Object.entries(endings)) {
                await load_archive(browser, archive);
                if (ending) {
                    await collect_tree(browser);
                    await ending();
                } else {
                    await browser.navigate('about:blank');
                    const tab = await browser.open_page(index);
                    await wait_running(tab);
                    await collect_tree(tab);
                    await browser.send('Target.closeTarget', { targetId: tab.target_id });
                    await browser.navigate(index);
                }
                await wait_running(browser);
                if (await browser.evaluate(TREE_TYPE) !== 0) fail(`the tree came back after a ${name} at its line (run ${run + 1})`);
            }
        }
        const errors = browser.errors();
        if (errors.length > 0) fail(`the page reported errors: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
        server.stop();
    }
}

// The bytes of the member `name` of a tar archive.
function tar_member(bytes, name) {
    const found = tar_headers(bytes).headers.find(member => member.name === name);
    if (!found) fail(`the archive has no ${name}`);
    return bytes.subarray(found.at + 512, found.at + 512 + found.size);
}

// Loads `archive` while the store of a change to chunk 0_0 is still to come, and lets that store's
// timer run only once the load's transaction is waiting behind a busy IndexedDB, as on a busy machine:
// the change belongs to the world replaced and must not be stored over the one loaded.
async function load_over_pending_store(browser, archive) {
    await browser.wait_for('tarnel.changes === tarnel.stored', DEADLINE_MS);
    const reloaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
    const outcome = await browser.evaluate(`(async () => {
        const database = await new Promise((resolve, reject) => {
            const request = indexedDB.open('tarnel');
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
        });
        // A transaction kept alive by one read after another, which every later one waits behind.
        const busy = database.transaction('files', 'readwrite').objectStore('files');
        let held = true;
        const read_again = () => { if (held) busy.get('none').onsuccess = read_again; };
        read_again();
        // The change, its store's timer kept back to be run by hand.
        const set_timeout = window.setTimeout;
        let store = null;
        window.setTimeout = (callback, ...rest) => store ? set_timeout(callback, ...rest) : (store = callback, 0);
        const path = '/data/worlds/test_world/chunks/0_0.chunk';
        try {
            FS.writeFile(path, Uint8Array.from(FS.readFile(path), byte => byte ^ 0x55));
        } finally {
            window.setTimeout = set_timeout;
        }
        if (!store) return 'the change set no timer for its store';
        // The load, up to its transaction.
        const transaction = IDBDatabase.prototype.transaction;
        const load_waits = new Promise(resolve => {
            IDBDatabase.prototype.transaction = function (...args) {
                IDBDatabase.prototype.transaction = transaction;
                resolve();
                return transaction.apply(this, args);
            };
        });
        const bytes = Uint8Array.from(atob('${readFileSync(archive).toString('base64')}'), c => c.charCodeAt(0));
        const files = new DataTransfer();
        files.items.add(new File([bytes], 'road.tar'));
        const input = document.getElementById('load-input');
        input.files = files.files;
        input.dispatchEvent(new Event('change'));
        await load_waits;
        store();
        held = false;
        return '';
    })()`);
    if (outcome) fail(outcome);
    await reloaded.catch(async error => fail(`${error.message}; the page says: ${await browser.evaluate('tarnel.message')}`));
    await wait_running(browser);
}

async function ahead(page_dir, road) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    const far = '/data/worlds/test_world/chunks/5_0.chunk';
    try {
        await browser.navigate(`${server.url}index.html`);
        await wait_running(browser);
        await load_over_pending_store(browser, road);
        if (await browser.evaluate(`FS.analyzePath("${far}").exists`)) fail('a chunk file far from the start was read at start');
        // Chunk 3 streams in chunk 5. A road chunk generated over would stop the walk at its trees.
        await key(browser, 'KeyD', 'keyDown');
        const reached = await browser.wait_for('tarnel.player()[0] >= 96', DEADLINE_MS).catch(() => false);
        await key(browser, 'KeyD', 'keyUp');
        for (let x = 0; x <= 5; x++) {
            const path = `/data/worlds/test_world/chunks/${x}_0.chunk`;
            if (!await browser.evaluate(`FS.analyzePath("${path}").exists`)) continue;
            const played = Buffer.from(await browser.evaluate(`Array.from(FS.readFile("${path}"))`));
            if (!played.equals(tar_member(readFileSync(road), path.slice(1)))) fail(`chunk ${x}_0 is not the road's: generated or stored over it`);
        }
        if (!reached) fail(`the player did not reach chunk 3: ${await player_tile(browser)}`);
        if (!await browser.evaluate(`FS.analyzePath("${far}").exists`)) fail('chunk 5 was not read on the way');
        // A chunk file is found by its name as the folder now holds it: after the folder is moved and
        // another made in its place, and through a link, which stat follows and lstat does not.
        const found = JSON.parse(await browser.evaluate(`(() => {
            const chunks = '/data/worlds/test_world/chunks';
            const file = chunks + '/5_0.chunk';
            const link = chunks + '/9_9.chunk';
            const seen = [FS.stat(file).ino];
            FS.rename(chunks, chunks + '.moved');
            FS.mkdir(chunks);
            try { seen.push(FS.stat(file).ino); } catch (error) { seen.push(error.errno); }
            FS.rmdir(chunks);
            FS.rename(chunks + '.moved', chunks);
            seen.push(FS.stat(file).ino);
            FS.symlink(file, link);
            seen.push(FS.stat(link).ino, FS.isLink(FS.lstat(link).mode));
            FS.unlink(link);
            try { seen.push(FS.stat(link).ino); } catch (error) { seen.push(error.errno); }
            return JSON.stringify(seen);
        })()`));
        const [inode] = found;
        const expected = [inode, 44, inode, inode, true, 44];
        if (JSON.stringify(found) !== JSON.stringify(expected)) fail(`chunk files looked up by name: ${JSON.stringify(found)}, not ${JSON.stringify(expected)}`);
        const errors = browser.errors();
        if (errors.length > 0) fail(`the page reported errors: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
        server.stop();
    }
}

// Storage trouble as a player meets it, in the order the browser lets a test bring it about.
async function storage(page_dir, work_dir, archive) {
    const server = await serve(page_dir);
    const index = `${server.url}index.html`;
    const origin = server.url.replace(/\/$/, '');
    const says = async (client, words) => {
        await client.wait_for(`tarnel.message.includes(${JSON.stringify(words)})`, DEADLINE_MS)
            .catch(async () => fail(`the page does not say "${words}": ${await client.evaluate("JSON.stringify([tarnel.message, tarnel.changes, tarnel.stored, tarnel.journal])")}`));
    };
    const plays = async client => {
        const frames = await client.evaluate('tarnel.frames');
        await client.wait_for(`tarnel.frames > ${frames + 10}`, DEADLINE_MS);
    };

    // A full quota: said with its reason; the change kept by the journal across a reload while
    // IndexedDB takes nothing; stored by itself once there is room again.
    const profile = join(work_dir, 'quota');
    let browser = await open_browser({ profile });
    try {
        await browser.navigate(index);
        await wait_running(browser);
        await load_archive(browser, archive);
    } finally {
        await browser.close();
    }
    // The browser takes a quota from a test only before the origin's first write.
    browser = await open_browser({ profile });
    try {
        await browser.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: 1 });
        await browser.navigate(index);
        await wait_running(browser);
        await collect_tree(browser);
        await key(browser, 'ArrowUp', 'keyUp');
        await says(browser, "the browser's storage for this page is full");
        if (await browser.evaluate('tarnel.journal') < 1) fail('the collected tree is not in the journal');
        await browser.navigate(index);
        await wait_running(browser);
        if (await browser.evaluate(TREE_TYPE) !== 0) fail('the tree came back after a reload while storage was full');
        await says(browser, 'is full');
        await plays(browser);
        // An archive loaded meanwhile is refused with the reason, and the game plays on its world.
        const { root } = await browser.send('DOM.getDocument');
        const { nodeId } = await browser.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#load-input' });
        await browser.send('DOM.setFileInputFiles', { nodeId, files: [archive] });
        await says(browser, "cannot be loaded: the browser's storage for this page is full");
        if (await browser.evaluate(TREE_TYPE) !== 0) fail('a refused archive brought the tree back');
        await plays(browser);
        await browser.send('Storage.overrideQuotaForOrigin', { origin });
        await says(browser, 'kept in this browser again');
        await browser.wait_for('tarnel.journal === 0 && tarnel.stored === tarnel.changes', DEADLINE_MS);
        await browser.evaluate('localStorage.clear(), true');
        await browser.navigate(index);
        await wait_running(browser);
        if (await browser.evaluate(TREE_TYPE) !== 0) fail('IndexedDB did not get the tree once there was room');
        // The browser's answer to keeping the world for good is said either way.
        const answer = await browser.evaluate('tarnel.persisted');
        await says(browser, answer ? 'The world is kept in this browser' : 'in a private window the world does not outlive the window');
        // And how much the browser lets the page store, as the browser itself says it.
        if (!answer) await says(browser, `gives this page ${await browser.evaluate('navigator.storage.estimate().then(e => e.quota >= 1e9 ? (e.quota / 1e9).toFixed(1) + " GB" : Math.round(e.quota / 1e6) + " MB")')}`);
        const errors = browser.errors().filter(error => !error.text.startsWith('The world cannot be kept'));
        if (errors.length > 0) fail(`the page reported errors: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
    }

    // A full disk, in a file system of its own that the test fills and then frees.
    const disk = join(work_dir, 'disk');
    mkdirSync(disk, { recursive: true });
    browser = await open_browser({
        profile: join(disk, 'profile'),
        wrap: ['unshare', '-rm', 'sh', '-c', 'mount -t tmpfs -o size=256m tmpfs "$0" && exec "$@"', disk],
    });
    try {
        await browser.navigate(index);
        await wait_running(browser);
        await load_archive(browser, archive);
        const filler = `/proc/${browser.pid}/root${disk}/filler`;
        const block = Buffer.alloc(1 << 20);
        const fd = openSync(filler, 'w');
        try {
            for (;;) writeSync(fd, block);
        } catch (error) {
            if (error.code !== 'ENOSPC') throw error;
        } finally {
            closeSync(fd);
        }
        await collect_tree(browser);
        await key(browser, 'ArrowUp', 'keyUp');
        await says(browser, 'cannot be kept in this browser now');
        const full = await browser.evaluate('tarnel.message');
        await plays(browser);
        unlinkSync(filler);
        await says(browser, 'kept in this browser again');
        await browser.wait_for('tarnel.journal === 0 && tarnel.stored === tarnel.changes', DEADLINE_MS);
        console.log(`full disk: "${full}"`);
    } finally {
        await browser.kill();
    }

    // Site data blocked: said, and the game plays a world that is not kept.
    const blocked = join(work_dir, 'blocked');
    mkdirSync(join(blocked, 'Default'), { recursive: true });
    writeFileSync(join(blocked, 'Default', 'Preferences'),
        JSON.stringify({ profile: { default_content_setting_values: { cookies: 2 } } }));
    browser = await open_browser({ profile: blocked });
    try {
        await browser.navigate(index);
        await wait_running(browser);
        await says(browser, 'blocks storage');
        await plays(browser);
        const errors = browser.errors().filter(error => !error.text.startsWith('The browser blocks storage'));
        if (errors.length > 0) fail(`the page with site data blocked reported errors: ${JSON.stringify(errors)}`);

        // Opened as a file: told how to serve it.
        await browser.navigate(`file://${page_dir}/index.html`);
        await browser.wait_for('window.tarnel && tarnel.state === "failed"', DEADLINE_MS);
        await says(browser, './scripts/web.sh');
    } finally {
        await browser.close();
        server.stop();
    }
}

// --- Worlds ---

// The page's answers to its own dialogs, in turn: [type, text to type, or false to cancel].
function answer_dialogs(browser) {
    const answers = [];
    browser.on('Page.javascriptDialogOpening', ({ type, message }) => {
        const [expected, answer] = answers.shift() ?? ['none'];
        if (type !== expected) fail(`the page asked "${message}" (${type}), not a ${expected}`);
        browser.send('Page.handleJavaScriptDialog', typeof answer === 'string' ? { accept: true, promptText: answer } : { accept: answer === true });
    });
    return answers;
}

const FNV = '.reduce((hash, byte) => Math.imul(hash ^ byte, 16777619) >>> 0, 2166136261)';
const played = 'document.getElementById("worlds").value';
const listed = 'JSON.stringify([...document.getElementById("worlds").options].map(option => option.value))';
const chunk_hash = world => `FS.readFile("/data/worlds/${world}/chunks/0_0.chunk")${FNV}`;
// Chunk 0_0 as the game generates it for the seed of the world it plays.
const generated_hash = world => `Module.HEAPU8.slice(Module._tarnel_generated_chunk_file(0, 0), Module._tarnel_generated_chunk_file(0, 0) + FS.stat("/data/worlds/${world}/chunks/0_0.chunk").size)${FNV}`;

// Starts the page afresh on the world `world` by choosing it in the list.
async function choose(browser, world) {
    const reloaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
    await browser.evaluate(`(() => { const list = document.getElementById("worlds"); list.value = ${JSON.stringify(world)}; list.dispatchEvent(new Event("change")); return true; })()`);
    await reloaded;
    await wait_running(browser);
}

async function plays_world(browser, world) {
    await browser.wait_for(`${played} === ${JSON.stringify(world)}`, DEADLINE_MS)
        .catch(async () => fail(`the page plays ${await browser.evaluate(played)}, not ${world}`));
}

async function worlds(page_dir, work_dir) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    const answers = answer_dialogs(browser);
    const click = id => browser.evaluate(`document.getElementById("${id}").click(), true`);
    try {
        await browser.navigate(`${server.url}index.html`);
        await wait_running(browser);
        await plays_world(browser, 'test_world');
        await wait_stored(browser);
        const test_world_chunk = await browser.evaluate(chunk_hash('test_world'));

        // A name or a seed the game would refuse is said, and no world is made.
        const too_long = 'x'.repeat(65);
        for (const [name, seed, words] of [
            ['../up', '1', 'the name "../up" '],
            ['a/b', '', 'the name "a/b" '],
            ['.hidden', '', 'the name ".hidden" '],
            [too_long, '', `the name "${too_long}" `],
            ['w', '12x', 'the seed "12x" is not a whole number within 64 bits'],
            ['w', '9223372036854775808', 'the seed "9223372036854775808" is not a whole number'],
            ['test_world', '', 'test_world exists'],
        ]) {
            answers.push(['prompt', name], ['prompt', seed]);
            await click('new-world');
            await browser.wait_for(`tarnel.message.includes(${JSON.stringify(words)})`, DEADLINE_MS)
                .catch(async () => fail(`"${name}" seeded "${seed}" is not refused with "${words}": ${await browser.evaluate('tarnel.message')}`));
            if (!(await browser.evaluate('tarnel.message')).startsWith('No new world: ')) fail(`the refusal of ${name} is not said as one`);
        }
        if (await browser.evaluate(listed) !== '["test_world"]') fail(`a refused world was made: ${await browser.evaluate(listed)}`);

        // A world w of the seed -42: its chunks are the game's for that seed, not test_world's.
        let reloaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
        answers.push(['prompt', 'w'], ['prompt', ' -42 ']);
        await click('new-world');
        await reloaded;
        await wait_running(browser);
        await plays_world(browser, 'w');
        await wait_stored(browser);
        const log = await browser.evaluate('document.getElementById("log").textContent');
        if (!log.includes('New world w with the seed -42')) fail(`the new world's seed is not said: ${log} ${JSON.stringify(console_lines(browser).slice(-8))}`);
        const w_chunk = await browser.evaluate(chunk_hash('w'));
        if (w_chunk === test_world_chunk) fail("w's chunk 0_0 is test_world's");
        if (await browser.evaluate('FS.analyzePath("/data/worlds/test_world").exists')) fail("w's page holds test_world's files");
        const download_dir = join(work_dir, 'download');
        mkdirSync(download_dir, { recursive: true });
        await browser.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: download_dir });
        await click('download');
        const deadline = Date.now() + DEADLINE_MS;
        while (!readdirSync(download_dir).includes('tarnel-w.tar')) {
            if (Date.now() > deadline) fail(`no archive of w was downloaded: ${readdirSync(download_dir)}`);
            await sleep(50);
        }

        // Back to test_world, on its own chunks, the list holding both; and w again, on its seed.
        await choose(browser, 'test_world');
        await plays_world(browser, 'test_world');
        if (await browser.evaluate(chunk_hash('test_world')) !== test_world_chunk) fail("test_world's chunk 0_0 changed");
        if (await browser.evaluate(listed) !== '["test_world","w"]') fail(`the list holds ${await browser.evaluate(listed)}`);
        await choose(browser, 'w');
        await plays_world(browser, 'w');
        if (await browser.evaluate(chunk_hash('w')) !== w_chunk) fail("w's chunk 0_0 changed");
        if (await browser.evaluate(generated_hash('w')) !== w_chunk) fail('w was played again on another seed');

        // Deleting w: not when the question is turned down, and then for good, journal and all.
        answers.push(['confirm', false]);
        await click('delete-world');
        await sleep(500);
        await plays_world(browser, 'w');
        if (await browser.evaluate('tarnel.state') !== 'running') fail('turning the deletion down stopped the game');
        reloaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
        answers.push(['confirm', true]);
        await click('delete-world');
        await reloaded;
        await wait_running(browser);
        await plays_world(browser, 'test_world');
        if (await browser.evaluate(listed) !== '["test_world"]') fail(`w is still listed: ${await browser.evaluate(listed)}`);
        const w_records = `new Promise(resolve => indexedDB.open("tarnel").onsuccess = event => event.target.result.transaction("files")
            .objectStore("files").getAllKeys(IDBKeyRange.bound("/data/worlds/w/", "/data/worlds/w0")).onsuccess = got => resolve(got.target.result.length))`;
        if (await browser.evaluate(w_records) !== 0) fail('IndexedDB still holds records of w');
        if (await browser.evaluate('Object.keys(localStorage).filter(key => key.includes("/worlds/w/")).length') !== 0) fail('the journal still holds w');

        // An archive whose world file is damaged makes w, which the game will not play, saying why;
        // another world can still be chosen, and w deleted.
        const archive = readFileSync(join(download_dir, 'tarnel-w.tar'));
        const { headers } = tar_headers(archive);
        const file = headers.find(member => member.name === 'data/worlds/w/world.txt');
        if (!file) fail(`w's archive holds no world file: ${headers.map(member => member.name)}`);
        const text = archive.subarray(file.at + 512, file.at + 512 + file.size).toString('latin1');
        const damaged = Buffer.from(archive);
        damaged.write(text.replace('seed -42', 'seed -4x'), file.at + 512, 'latin1');
        const damaged_path = join(work_dir, 'damaged.tar');
        writeFileSync(damaged_path, damaged);
        const { root } = await browser.send('DOM.getDocument');
        const { nodeId } = await browser.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#load-input' });
        reloaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
        await browser.send('DOM.setFileInputFiles', { nodeId, files: [damaged_path] });
        await reloaded;
        const refusal = 'document.getElementById("log").textContent';
        await browser.wait_for(`${refusal}.includes("data/worlds/w/world.txt is damaged")`, DEADLINE_MS)
            .catch(async () => fail(`the damaged world file is not said: ${await browser.evaluate(refusal)}`));
        if (!(await browser.evaluate(refusal)).includes('-4x')) fail(`the damaged world file's fault is not said: ${await browser.evaluate(refusal)}`);
        if (await browser.evaluate('tarnel.frames') !== 0) fail('the game played a world of a damaged world file');
        await plays_world(browser, 'w');
        if (await browser.evaluate(listed) !== '["test_world","w"]') fail(`with w refused the list holds ${await browser.evaluate(listed)}`);
        reloaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
        answers.push(['confirm', true]);
        await browser.wait_for('!document.getElementById("delete-world").disabled', DEADLINE_MS);
        await click('delete-world');
        await reloaded;
        await wait_running(browser);
        await plays_world(browser, 'test_world');

        // w's own archive makes w again, of its seed.
        const load_input = (await browser.send('DOM.querySelector', { nodeId: (await browser.send('DOM.getDocument')).root.nodeId, selector: '#load-input' })).nodeId;
        reloaded = browser.wait_event('Page.loadEventFired', DEADLINE_MS);
        await browser.send('DOM.setFileInputFiles', { nodeId: load_input, files: [join(download_dir, 'tarnel-w.tar')] });
        await reloaded;
        await wait_running(browser);
        await plays_world(browser, 'w');
        if (await browser.evaluate(chunk_hash('w')) !== w_chunk) fail("the loaded w's chunk 0_0 is not the archive's");
        if (await browser.evaluate(generated_hash('w')) !== w_chunk) fail('the loaded w is played on another seed');
        if (await browser.evaluate(listed) !== '["test_world","w"]') fail(`after loading w the list holds ${await browser.evaluate(listed)}`);

        // Each world has its own lock: a second tab on w waits, and plays test_world meanwhile.
        const second = await browser.open_page(`${server.url}index.html`);
        await wait_title(browser, second.target_id, 'Tarnel: world open elsewhere');
        if (!(await second.evaluate('tarnel.message')).includes('The world w is open in another tab')) fail(`the second tab on w says: ${await second.evaluate('tarnel.message')}`);
        await second.wait_for(`${listed} === '["test_world","w"]'`, DEADLINE_MS);
        if (!await second.evaluate('document.getElementById("delete-world").disabled')) fail('a tab waiting for w could delete it');
        await choose(second, 'test_world');
        await plays_world(second, 'test_world');
        await second.wait_for('tarnel.frames > 10', DEADLINE_MS);
        if (await browser.evaluate('tarnel.state') !== 'running') fail('the first tab stopped playing w');
        await second.send('Target.closeTarget', { targetId: second.target_id });
        const errors = browser.errors().filter(error => !error.text.includes('/w/world.txt is damaged'));
        if (errors.length > 0) fail(`the page reported errors: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
        server.stop();
    }
}

const [command, ...args] = process.argv.slice(2);
const commands = { 'first-frame': first_frame, world, 'second-tab': second_tab, keys, lasting, storage, ahead, worlds };
if (!commands[command]) fail(`unknown command ${command}; one of ${Object.keys(commands).join(', ')}`);
await commands[command](...args);
console.log(`page ${command}: passed`);
process.exit(0);
