// page_server.mjs: the built page served as scripts/web.sh serves it, and the wait for it to play, for
// the page tests.
//
//   const server = await serve(page_dir);      // { url: 'http://127.0.0.1:PORT/', stop() }
//   await wait_running(browser, deadline_ms);  // throws when the page fails or is refused instead
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const serve_script = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'serve.py');

// The page's directory served on a free port; resolves with its address and a stop function.
export function serve(page_dir) {
    const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
    const server = spawn(python, [serve_script, page_dir, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    process.on('exit', () => server.kill());
    return new Promise((resolve, reject) => {
        let seen = '';
        server.stdout.on('data', data => {
            seen += data.toString();
            const found = seen.match(/http:\/\/127\.0\.0\.1:[0-9]+\//);
            if (found) resolve({ url: found[0], stop: () => server.kill() });
        });
        server.on('exit', status => reject(new Error(`serve.py ended (${status}) before serving`)));
    });
}

// Waits until the page plays; throws with its state and message when it failed or was refused.
export async function wait_running(browser, deadline_ms) {
    await browser.wait_for('window.tarnel && (tarnel.state === "running" || tarnel.state === "failed" || ' +
        'tarnel.state === "refused")', deadline_ms);
    const state = await browser.evaluate('tarnel.state + ": " + tarnel.message');
    if (!state.startsWith('running')) throw new Error(`the page is not playing: ${state}`);
}
