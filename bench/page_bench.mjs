// page_bench.mjs: the game's page in headless chromium, measured: the time from the start of loading the
// page to its first frame (a first visit, then reloads of a world kept, taken in turns with reloads of a
// world of 20,000 chunk files kept under another address, so that both see the same machine), the tab's
// memory with each, the frame of the first step in fresh worlds, and over ten seconds of standing still,
// then thirty of walking, the frame rate, the longest gap between frames, the frame procedure's time on
// the page's thread and the frames that cross a chunk border. Run by scripts/web_bench.sh, which serves
// the page. Given the desktop's frame_bench, it times the desktop's border crossing into new land right
// after the walk, so that both crossings see the same machine.
// Usage: node page_bench.mjs URL [FRAME_BENCH]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch } from '../tests/browser/chromium.mjs';

const url = process.argv[2];
const frame_bench = process.argv[3];
// The same page under another address, which the browser gives a store of its own: the large world.
const big_url = url.replace('//127.0.0.1:', '//localhost:');
if (big_url === url) throw new Error(`${url}: the page must be served on 127.0.0.1, as web/serve.py serves it`);
const LOADS = 7;
const STEADY_MS = 10000;
const WALK_MS = 30000;
const FIRST_STEPS = 20;
const BIG_WORLD = 20000;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

function sleep(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

// The resident memory of the browser's renderers, in MiB: the tab's, with its WebAssembly heap.
function renderer_mib(browser) {
    const listing = execFileSync('ps', ['-o', 'rss=,args=', '-g', String(browser.pid)]).toString();
    const renderers = listing.split('\n').filter(line => line.includes('--type=renderer'));
    return Math.max(...renderers.map(line => Number.parseInt(line, 10))) / 1024;
}

// The desktop's frame of a border crossing into new land, in ms: the median of three rounds, each the
// mean of its crossings.
function desktop_crossing_ms() {
    // The game's own lines share frame_bench's standard output, so the figures go to a file.
    const folder = mkdtempSync(join(tmpdir(), 'page-bench-'));
    let report;
    try {
        execFileSync(frame_bench, ['--benchmark_filter=BM_BorderCrossingFrame_NewLand', '--benchmark_repetitions=3',
            `--benchmark_out=${join(folder, 'desktop.json')}`, '--benchmark_out_format=json'], { stdio: 'ignore' });
        report = JSON.parse(readFileSync(join(folder, 'desktop.json')));
    } finally {
        rmSync(folder, { recursive: true, force: true });
    }
    const median_row = report.benchmarks.find(row => row.aggregate_name === 'median');
    return median_row.real_time / (median_row.time_unit === 'us' ? 1000 : 1e6);
}

async function first_frame(address) {
    await browser.navigate(address);
    return browser.wait_for('window.tarnel && tarnel.first_frame_ms', 120000);
}

// Puts `count` chunk files into the page's IndexedDB beside what it holds, copies of chunk 0_0 under
// names far from the start, as a long-played world would hold them.
function grow_world(count) {
    return `(async () => {
        const bytes = FS.readFile('/data/worlds/test_world/chunks/0_0.chunk');
        const database = await new Promise((resolve, reject) => {
            const request = indexedDB.open('tarnel', 1);
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
        });
        const transaction = database.transaction('files', 'readwrite');
        for (let i = 0; i < ${count}; i++) {
            transaction.objectStore('files').put(bytes, '/data/worlds/test_world/chunks/' + (1000 + i % 200) + '_' + (1000 + Math.floor(i / 200)) + '.chunk');
        }
        await new Promise((resolve, reject) => { transaction.oncomplete = resolve; transaction.onabort = () => reject(transaction.error); });
        database.close();
        return true;
    })()`;
}

const KEY_D = { code: 'KeyD', key: 'd', windowsVirtualKeyCode: 68 };

// The frame procedure's time in the frame that takes the first step of a fresh world.
async function first_step(browser) {
    await browser.evaluate('new Promise(resolve => { const r = indexedDB.deleteDatabase("tarnel"); r.onsuccess = r.onerror = r.onblocked = () => resolve(true); })');
    await browser.navigate(url);
    await browser.wait_for('window.tarnel && tarnel.state === "running" && tarnel.frames > 30', 120000);
    const start = await browser.evaluate('tarnel.frames');
    await browser.send('Input.dispatchKeyEvent', { type: 'keyDown', ...KEY_D });
    await browser.wait_for('tarnel.player()[0] !== 0', 120000);
    await browser.send('Input.dispatchKeyEvent', { type: 'keyUp', ...KEY_D });
    const frames = JSON.parse(await browser.evaluate(`JSON.stringify({ cpu: tarnel.frame_cpu_ms.slice(-(tarnel.frames - ${start})),` +
        ` tile: tarnel.frame_tile.slice(-(tarnel.frames - ${start})) })`));
    const step = frames.tile.findIndex(tile => tile[0] !== 0);
    return frames.cpu[step];
}

const browser = await launch({
    width: 1280, height: 900, timeout: 120000,
    args: ['--disable-renderer-backgrounding', '--disable-background-timer-throttling'],
});
try {
    await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    await browser.navigate(url);
    await browser.wait_for('window.tarnel && tarnel.state === "running"', 120000);
    // What the first visit fetched, in a browser with nothing cached.
    const bytes = await browser.evaluate(
        'performance.getEntriesByType("navigation").concat(performance.getEntriesByType("resource"))' +
        '.reduce((sum, entry) => sum + entry.encodedBodySize, 0)');
    const step_frames = [];
    for (let i = 0; i < FIRST_STEPS; i++) step_frames.push(await first_step(browser));
    await browser.evaluate('new Promise(resolve => { const r = indexedDB.deleteDatabase("tarnel"); r.onsuccess = r.onerror = r.onblocked = () => resolve(true); })');

    const first_visit = await first_frame(url);
    await browser.wait_for('tarnel.changes > 0 && tarnel.stored === tarnel.changes', 120000);
    await first_frame(big_url);
    await browser.wait_for('tarnel.changes > 0 && tarnel.stored === tarnel.changes', 120000);
    await browser.evaluate(grow_world(BIG_WORLD));
    const first_frames = [];
    const big_frames = [];
    let small_mib = 0;
    let big_mib = 0;
    for (let i = 0; i < LOADS; i++) {
        first_frames.push(await first_frame(url));
        await sleep(1000);
        small_mib = renderer_mib(browser);
        big_frames.push(await first_frame(big_url));
        await sleep(1000);
        big_mib = renderer_mib(browser);
    }
    const step_sorted = [...step_frames].sort((a, b) => a - b);
    console.log(`page: first step, ${FIRST_STEPS} fresh worlds: frame procedure ${median(step_frames).toFixed(1)} ms in the median, ` +
                `${step_sorted[0].toFixed(1)}–${step_sorted[step_sorted.length - 1].toFixed(1)} ms, ` +
                `${step_frames.filter(ms => ms >= 1000 / 60).length} of ${FIRST_STEPS} at 16.7 ms or more`);
    console.log(`page: first frame on a reload, a fresh world / ${BIG_WORLD} more chunk files: ` +
                `${median(first_frames).toFixed(0)} ms / ${median(big_frames).toFixed(0)} ms, ` +
                `${(median(big_frames) / median(first_frames)).toFixed(2)}× (medians of ${LOADS} reloads each, taken in turns); ` +
                `the tab's renderer ${small_mib.toFixed(0)} MiB / ${big_mib.toFixed(0)} MiB resident`);
    const start = await browser.evaluate('tarnel.frames');
    await sleep(STEADY_MS);
    const steady = JSON.parse(await browser.evaluate(
        `JSON.stringify({ frames: tarnel.frames - ${start}, cpu: tarnel.frame_cpu_ms.slice(-(tarnel.frames - ${start})),` +
        ` ends: tarnel.frame_end_ms.slice(-(tarnel.frames - ${start})) })`));
    // Then walking up and left, open ground where the walk crosses chunk borders, as bench.sh walks.
    const walk_keys = [{ code: 'KeyW', key: 'w', windowsVirtualKeyCode: 87 },
                       { code: 'KeyA', key: 'a', windowsVirtualKeyCode: 65 }];
    for (const key of walk_keys) await browser.send('Input.dispatchKeyEvent', { type: 'keyDown', ...key });
    const walk_start = await browser.evaluate('tarnel.frames');
    await sleep(WALK_MS);
    const walk = JSON.parse(await browser.evaluate(
        `JSON.stringify({ frames: tarnel.frames - ${walk_start}, cpu: tarnel.frame_cpu_ms.slice(-(tarnel.frames - ${walk_start})),` +
        ` ends: tarnel.frame_end_ms.slice(-(tarnel.frames - ${walk_start})), tile: tarnel.frame_tile.slice(-(tarnel.frames - ${walk_start})) })`));
    // The frames whose step took the player into another chunk: new land, streamed in.
    const chunk_of = tile => `${Math.floor(tile[0] / 32)},${Math.floor(tile[1] / 32)}`;
    const crossings = walk.cpu.filter((_, i) => i > 0 && chunk_of(walk.tile[i]) !== chunk_of(walk.tile[i - 1]));
    for (const key of walk_keys) await browser.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
    const desktop_ms = frame_bench ? desktop_crossing_ms() : null;
    const walk_gaps = walk.ends.slice(1).map((end, i) => end - walk.ends[i]);
    const walk_elapsed = walk.ends[walk.ends.length - 1] - walk.ends[0];
    const walk_mean = walk.cpu.reduce((sum, value) => sum + value, 0) / walk.cpu.length;

    const gaps = steady.ends.slice(1).map((end, i) => end - steady.ends[i]);
    const elapsed = steady.ends[steady.ends.length - 1] - steady.ends[0];
    const cpu_sorted = [...steady.cpu].sort((a, b) => a - b);
    console.log(`page: first frame ${first_visit.toFixed(0)} ms after the page load began on a first visit`);
    console.log(`page: ${bytes} bytes downloaded on the first visit`);
    console.log(`page: ${((steady.ends.length - 1) / elapsed * 1000).toFixed(1)} frames a second over ${(elapsed / 1000).toFixed(1)} s, ` +
                `longest gap ${Math.max(...gaps).toFixed(1)} ms`);
    // The page's clock moves in steps of 0.1 ms, so the mean over many frames is the figure.
    const mean = steady.cpu.reduce((sum, value) => sum + value, 0) / steady.cpu.length;
    console.log(`page: frame procedure ${mean.toFixed(3)} ms on average over ${steady.cpu.length} frames, ` +
                `${cpu_sorted[Math.floor(cpu_sorted.length * 0.99)].toFixed(1)} ms at the 99th percentile`);
    console.log(`page, walking up and left: ${((walk.ends.length - 1) / walk_elapsed * 1000).toFixed(1)} frames a second ` +
                `over ${(walk_elapsed / 1000).toFixed(1)} s, longest gap ${Math.max(...walk_gaps).toFixed(1)} ms; ` +
                `frame procedure ${walk_mean.toFixed(3)} ms on average, longest ${Math.max(...walk.cpu).toFixed(1)} ms; ` +
                `${crossings.length} border crossings into new land: ${median(crossings).toFixed(1)} ms in the median, ` +
                `longest ${Math.max(...crossings).toFixed(1)} ms; in order ${crossings.map(ms => ms.toFixed(1)).join(', ')} ms`);
    if (desktop_ms !== null) {
        console.log(`desktop, right after: the frame of a border crossing into new land ${desktop_ms.toFixed(2)} ms ` +
                    `(frame_bench, the median of three rounds); the page's median ${(median(crossings) / desktop_ms).toFixed(2)}× that`);
    }
} finally {
    await browser.close();
}
