// page_download.mjs: what Download world costs the tab's memory on a large world, in headless chromium:
// the page's IndexedDB grown to WORLD chunk files (copies of chunk 0_0 under names far from the start),
// then the button pressed, the renderers' and the browser's resident memory sampled until the archive
// is on disk. Prints the peak above the level before, the archive's size and how long it took.
// Usage: node page_download.mjs PAGE_DIR [WORLD]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch } from '../tests/browser/chromium.mjs';
import { serve } from '../tests/browser/page_server.mjs';

const page_dir = process.argv[2];
const WORLD = Number(process.argv[3] ?? 20000);
const ARCHIVE = 'tarnel-test_world.tar';

function sleep(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

// The resident memory, in MiB, of the largest renderer (the tab's) and of the browser's own process.
function resident_mib(browser) {
    const listing = execFileSync('ps', ['-o', 'rss=,args=', '-g', String(browser.pid)]).toString().split('\n');
    const of = lines => Math.max(0, ...lines.map(line => Number.parseInt(line, 10) || 0)) / 1024;
    return {
        renderer: of(listing.filter(line => line.includes('--type=renderer'))),
        browser: of(listing.filter(line => line.trim() !== '' && !line.includes('--type='))),
    };
}

// Puts `count` chunk files into the page's IndexedDB beside what it holds, in transactions of a
// thousand, so that growing the world does not itself fill the tab.
function grow_world(count) {
    return `(async () => {
        const bytes = FS.readFile('/data/worlds/test_world/chunks/0_0.chunk');
        const database = await new Promise((resolve, reject) => {
            const request = indexedDB.open('tarnel', 1);
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
        });
        for (let from = 0; from < ${count}; from += 1000) {
            const transaction = database.transaction('files', 'readwrite');
            for (let i = from; i < Math.min(from + 1000, ${count}); i++) {
                transaction.objectStore('files').put(bytes, '/data/worlds/test_world/chunks/' + (1000 + i % 200) + '_' + (1000 + Math.floor(i / 200)) + '.chunk');
            }
            await new Promise((resolve, reject) => { transaction.oncomplete = resolve; transaction.onabort = () => reject(transaction.error); });
        }
        database.close();
        return true;
    })()`;
}

const server = await serve(page_dir);
const downloads = mkdtempSync(join(tmpdir(), 'tarnel-download-'));
const browser = await launch({
    width: 1280, height: 900, timeout: 300000,
    args: ['--disable-renderer-backgrounding', '--disable-background-timer-throttling'],
});
try {
    await browser.navigate(`${server.url}index.html`);
    await browser.wait_for('window.tarnel && tarnel.state === "running" && tarnel.changes > 0 && tarnel.stored === tarnel.changes', 120000);
    await browser.evaluate(grow_world(WORLD));
    // A fresh page on the grown world, settled.
    await browser.navigate(`${server.url}index.html`);
    await browser.wait_for('window.tarnel && tarnel.state === "running" && tarnel.frames > 60', 120000);
    await sleep(2000);
    const before = resident_mib(browser);
    await browser.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const started = Date.now();
    await browser.evaluate('document.getElementById("download").click(), true');
    let peak = { ...before };
    while (!readdirSync(downloads).includes(ARCHIVE)) {
        const now = resident_mib(browser);
        peak = { renderer: Math.max(peak.renderer, now.renderer), browser: Math.max(peak.browser, now.browser) };
        if (Date.now() - started > 300000) throw new Error('no archive after five minutes');
        await sleep(25);
    }
    const seconds = (Date.now() - started) / 1000;
    const bytes = statSync(join(downloads, ARCHIVE)).size;
    console.log(`download of ${WORLD} more chunk files: ${(bytes / 1e6).toFixed(1)} MB archive in ${seconds.toFixed(1)} s; ` +
                `the tab's renderer ${before.renderer.toFixed(0)} MiB before, ${peak.renderer.toFixed(0)} MiB at its peak ` +
                `(+${(peak.renderer - before.renderer).toFixed(0)} MiB); the browser's process ${before.browser.toFixed(0)} → ` +
                `${peak.browser.toFixed(0)} MiB (+${(peak.browser - before.browser).toFixed(0)} MiB)`);
} finally {
    await browser.close();
    server.stop();
    rmSync(downloads, { recursive: true, force: true });
}
process.exit(0);
