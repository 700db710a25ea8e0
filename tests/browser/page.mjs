// page.mjs: the game's page in headless chromium, served as scripts/web.sh serves it. Run by page.sh.
//
//   node --experimental-websocket page.mjs first-frame PAGE_DIR OUT.png
//       the page's first frame, as the canvas shows it at its own size
//   node --experimental-websocket page.mjs world PAGE_DIR WORK_DIR ARCHIVE.tar DAMAGED.tar
//       refuses DAMAGED.tar, loads ARCHIVE.tar (a tree north of the start), collects the tree, reloads,
//       finds it still gone, walks right until column 3 is streamed in, and downloads the world to
//       WORK_DIR/download/
//   node --experimental-websocket page.mjs second-tab PAGE_DIR
//       a second tab on the world is refused, and the first plays on
//
// Every wait is for a condition, with a deadline that only a broken page reaches.
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch } from './chromium.mjs';
import { serve, wait_running as wait_until_playing } from './page_server.mjs';

const DEADLINE_MS = Number(process.env.PAGE_DEADLINE_MS ?? 120000);
const wait_running = browser => wait_until_playing(browser, DEADLINE_MS);
const COLLECTED = 'Collected Tree from Vec2i{x = 0, y = -1}';

function fail(text) {
    console.error(`FAIL: ${text}`);
    process.exit(1);
}

function sleep(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

async function open_browser() {
    const browser = await launch({
        width: 1280, height: 900, timeout: DEADLINE_MS,
        args: ['--disable-renderer-backgrounding', '--disable-background-timer-throttling',
               '--disable-backgrounding-occluded-windows'],
    });
    // The canvas at its own size, one device pixel per pixel, with room below it for the buttons.
    await browser.send('Emulation.setDeviceMetricsOverride',
        { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    return browser;
}

const KEYS = {
    ArrowUp: { code: 'ArrowUp', key: 'ArrowUp', windowsVirtualKeyCode: 38 },
    KeyD: { code: 'KeyD', key: 'd', windowsVirtualKeyCode: 68 },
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

// The chunks of column 3, which walking right into chunk 1 streams in.
const COLUMN_3_STREAMED = '[-2, -1, 0, 1, 2].every(y => ' +
    'FS.analyzePath(`/data/worlds/test_world/chunks/3_${y}.chunk`).exists)';

// Waits until IndexedDB holds every change made so far.
async function wait_stored(browser) {
    await browser.wait_for('tarnel.changes > 0 && tarnel.stored === tarnel.changes', DEADLINE_MS);
}

async function first_frame(page_dir, out) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    try {
        await browser.navigate(`${server.url}index.html?frames=1`);
        await browser.wait_for('window.tarnel && tarnel.frames === 1', DEADLINE_MS);
        const box = await browser.evaluate('JSON.stringify(document.getElementById("canvas").getBoundingClientRect())');
        const { x, y, width, height } = JSON.parse(box);
        if (x !== 0 || y !== 0 || width !== 1280 || height !== 720) fail(`the canvas lies at ${box}, not at its own size`);
        // A frame that is no longer drawn stays on the screen: the picture is the first frame's.
        const shot = await browser.send('Page.captureScreenshot',
            { format: 'png', clip: { x: 0, y: 0, width: 1280, height: 720, scale: 1 } });
        writeFileSync(out, Buffer.from(shot.data, 'base64'));
        const errors = browser.errors();
        if (errors.length > 0) fail(`the page reported errors: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
        server.stop();
    }
}

async function world(page_dir, work_dir, archive, damaged) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    try {
        await browser.navigate(`${server.url}index.html`);
        await wait_running(browser);

        // The desktop's world, as an archive made by tar, replaces the page's; the page starts afresh on it.
        const { root } = await browser.send('DOM.getDocument');
        const { nodeId } = await browser.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#load-input' });

        // A damaged archive is refused in one line, and the world stays as it was.
        const listing = 'FS.readdir("/data/worlds/test_world/chunks").sort().join(" ")';
        const files_before = await browser.evaluate(listing);
        await browser.send('DOM.setFileInputFiles', { nodeId, files: [damaged] });
        await browser.wait_for('tarnel.message.includes("cannot be loaded")', DEADLINE_MS);
        const files_after = await browser.evaluate(listing);
        if (files_after !== files_before) fail(`a refused archive changed the world: ${files_before} -> ${files_after}`);
        if (await browser.evaluate('tarnel.state') !== 'running') fail('the page stopped playing at a damaged archive');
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

// A second tab opened while the first plays is told so and touches nothing; the first plays on.
async function second_tab(page_dir) {
    const server = await serve(page_dir);
    const browser = await open_browser();
    try {
        await browser.navigate(`${server.url}index.html`);
        await wait_running(browser);
        const { targetId } = await browser.send('Target.createTarget', { url: `${server.url}index.html` });
        const deadline = Date.now() + DEADLINE_MS;
        let title = '';
        for (;;) {
            const { targetInfos } = await browser.send('Target.getTargets');
            title = targetInfos.find(target => target.targetId === targetId)?.title ?? '';
            if (title === 'Tarnel: world open elsewhere') break;
            if (Date.now() > deadline) fail(`the second tab was not refused; its title is "${title}"`);
            await sleep(50);
        }
        // The first tab, hidden behind the second meanwhile, plays on when it is shown again.
        await browser.send('Target.closeTarget', { targetId });
        await browser.send('Page.bringToFront');
        const frames = await browser.evaluate('tarnel.frames');
        await browser.wait_for(`tarnel.frames > ${frames + 10} && tarnel.state === "running"`, DEADLINE_MS);
    } finally {
        await browser.close();
        server.stop();
    }
}

const [command, ...args] = process.argv.slice(2);
const commands = { 'first-frame': first_frame, world, 'second-tab': second_tab };
if (!commands[command]) fail(`unknown command ${command}; one of ${Object.keys(commands).join(', ')}`);
await commands[command](...args);
console.log(`page ${command}: passed`);
process.exit(0);
