// page_bench.mjs: the game's page in headless chromium, measured: the time from the start of loading the
// page to its first frame (a first visit, then reloads with the world kept), and over ten seconds of
// standing still, then of walking, the frame rate, the longest gap between frames and the frame
// procedure's time on the page's thread. Run by scripts/web_bench.sh, which serves the page.
// Usage: node --experimental-websocket page_bench.mjs URL
import { launch } from '../tests/browser/chromium.mjs';

const url = process.argv[2];
const LOADS = 5;
const STEADY_MS = 10000;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

function sleep(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

const browser = await launch({
    width: 1280, height: 900, timeout: 120000,
    args: ['--disable-renderer-backgrounding', '--disable-background-timer-throttling'],
});
try {
    await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    const first_frames = [];
    let bytes = 0;
    for (let i = 0; i < LOADS; i++) {
        await browser.navigate(url);
        first_frames.push(await browser.wait_for('window.tarnel && tarnel.first_frame_ms', 120000));
        // What the first visit fetched; reloads may take some of it from the cache.
        if (i === 0) {
            bytes = await browser.evaluate(
                'performance.getEntriesByType("navigation").concat(performance.getEntriesByType("resource"))' +
                '.reduce((sum, entry) => sum + entry.encodedBodySize, 0)');
        }
    }
    await sleep(1000);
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
    await sleep(STEADY_MS);
    const walk = JSON.parse(await browser.evaluate(
        `JSON.stringify({ frames: tarnel.frames - ${walk_start}, cpu: tarnel.frame_cpu_ms.slice(-(tarnel.frames - ${walk_start})),` +
        ` ends: tarnel.frame_end_ms.slice(-(tarnel.frames - ${walk_start})) })`));
    for (const key of walk_keys) await browser.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
    const walk_gaps = walk.ends.slice(1).map((end, i) => end - walk.ends[i]);
    const walk_elapsed = walk.ends[walk.ends.length - 1] - walk.ends[0];
    const walk_mean = walk.cpu.reduce((sum, value) => sum + value, 0) / walk.cpu.length;

    const gaps = steady.ends.slice(1).map((end, i) => end - steady.ends[i]);
    const elapsed = steady.ends[steady.ends.length - 1] - steady.ends[0];
    const cpu_sorted = [...steady.cpu].sort((a, b) => a - b);
    console.log(`page: first frame ${first_frames[0].toFixed(0)} ms after the page load began on a first visit, ` +
                `${median(first_frames.slice(1)).toFixed(0)} ms on a reload (median of ${LOADS - 1})`);
    console.log(`page: ${bytes} bytes downloaded on the first visit`);
    console.log(`page: ${((steady.frames - 1) / elapsed * 1000).toFixed(1)} frames a second over ${(elapsed / 1000).toFixed(1)} s, ` +
                `longest gap ${Math.max(...gaps).toFixed(1)} ms`);
    // The page's clock moves in steps of 0.1 ms, so the mean over many frames is the figure.
    const mean = steady.cpu.reduce((sum, value) => sum + value, 0) / steady.cpu.length;
    console.log(`page: frame procedure ${mean.toFixed(3)} ms on average over ${steady.cpu.length} frames, ` +
                `${cpu_sorted[Math.floor(cpu_sorted.length * 0.99)].toFixed(1)} ms at the 99th percentile`);
    console.log(`page, walking up and left: ${((walk.frames - 1) / walk_elapsed * 1000).toFixed(1)} frames a second ` +
                `over ${(walk_elapsed / 1000).toFixed(1)} s, longest gap ${Math.max(...walk_gaps).toFixed(1)} ms; ` +
                `frame procedure ${walk_mean.toFixed(3)} ms on average, longest ${Math.max(...walk.cpu).toFixed(1)} ms`);
} finally {
    await browser.close();
}
