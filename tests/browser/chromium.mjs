// chromium.mjs: a small DevTools-protocol client for Debian's headless chromium, for page tests.
// Needs Node 20 run as `node --experimental-websocket` (the WebSocket global); no npm package.
//
//   import { launch } from './chromium.mjs';
//   const browser = await launch({ width: 1024, height: 768 });  // fresh profile, free port
//   try {
//       await browser.navigate('file:///tmp/x/index.html');       // resolves on the load event
//       await browser.wait_for('document.querySelectorAll("img").length > 3', 20000);
//       const title = await browser.evaluate('document.title');    // value of an expression (promises awaited)
//       await browser.screenshot('/tmp/x/shot.png');
//       browser.console;   // [{type: 'log'|'error'|'warning'|'exception'|..., text}], as they came
//       browser.errors();  // the console entries of type error or exception, and failed loads
//       await browser.send('Emulation.setDeviceMetricsOverride', {...});  // any protocol command
//       browser.on('Page.frameNavigated', params => {...});              // any protocol event
//   } finally {
//       await browser.close();  // kills chromium with all its children and removes the profile
//   }
//   await browser.kill();  // SIGKILL at once, as a crash would; a profile given in options is kept
//
// launch(options): chromium = $CHROMIUM or 'chromium'; width, height (window size, 1024 x 768);
// timeout (ms to start, 30000); args (extra command-line switches); profile (a directory to start
// from and keep, for a browser started again on the same storage; else a fresh one, removed); wrap (a
// command that runs chromium as its last arguments, which chromium's sandbox may not survive: it goes).
// browser.open_page(url) opens another tab with a connection of its own; each has a target_id. --no-sandbox is added only when run
// as root, where chromium refuses to start without it. Every wait waits for a condition up to a
// deadline and then throws with what it saw, so a slow machine only makes a test slower.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const POLL_MS = 50;

function sleep(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

function with_deadline(promise, ms, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Reads chromium's standard error until it names its DevTools address.
function devtools_address(child, ms) {
    return with_deadline(new Promise((resolve, reject) => {
        let seen = '';
        child.stderr.on('data', data => {
            seen += data.toString();
            const found = seen.match(/DevTools listening on (ws:\/\/[^\s]+)/);
            if (found) resolve(found[1]);
        });
        child.on('exit', status => reject(new Error(`chromium exited (${status}) before listening:\n${seen}`)));
        child.on('error', error => reject(new Error(`chromium cannot be started: ${error.message}`)));
    }), ms, 'chromium start');
}

function text_of_console_call(params) {
    return params.args.map(arg => {
        if ('value' in arg) return String(arg.value);
        return arg.description ?? arg.type;
    }).join(' ');
}

// A connection to one page target, its console gathered from the start.
async function page_client(ws_url, timeout) {
    const client = {
        console: [],
        failed_loads: [],
        _socket: null,
        _next_id: 1,
        _pending: new Map(),
        _listeners: new Map(),

        on(method, listener) {
            if (!this._listeners.has(method)) this._listeners.set(method, []);
            this._listeners.get(method).push(listener);
        },

        off(method, listener) {
            const list = this._listeners.get(method) ?? [];
            this._listeners.set(method, list.filter(l => l !== listener));
        },

        // Sends a protocol command and resolves with its result; rejects with the protocol's error.
        send(method, params = {}, ms = timeout) {
            const id = this._next_id++;
            const answer = new Promise((resolve, reject) => this._pending.set(id, { resolve, reject, method }));
            this._socket.send(JSON.stringify({ id, method, params }));
            return with_deadline(answer, ms, method).finally(() => this._pending.delete(id));
        },

        // Resolves with the params of the next event `method` for which `predicate` holds.
        wait_event(method, ms = timeout, predicate = () => true) {
            let listener;
            const seen = new Promise(resolve => {
                listener = params => { if (predicate(params)) resolve(params); };
                this.on(method, listener);
            });
            return with_deadline(seen, ms, `waiting for ${method}`).finally(() => this.off(method, listener));
        },

        // The value of a JavaScript expression in the page; a thrown exception becomes an Error here.
        async evaluate(expression, ms = timeout) {
            const reply = await this.send('Runtime.evaluate',
                { expression, returnByValue: true, awaitPromise: true }, ms);
            if (reply.exceptionDetails) {
                const details = reply.exceptionDetails;
                throw new Error(`${expression}: ${details.exception?.description ?? details.text}`);
            }
            return reply.result.value;
        },

        // Evaluates `expression` until it gives a truthy value, which it returns; throws at the deadline.
        async wait_for(expression, ms = timeout) {
            const deadline = Date.now() + ms;
            let last;
            for (;;) {
                try {
                    last = await this.evaluate(expression, Math.max(1000, deadline - Date.now()));
                    if (last) return last;
                } catch (error) {
                    last = error.message;
                }
                if (Date.now() >= deadline) {
                    throw new Error(`waited ${ms} ms for ${expression}; last value: ${JSON.stringify(last)}`);
                }
                await sleep(POLL_MS);
            }
        },

        // Loads a URL and resolves once its load event has fired.
        async navigate(url, ms = timeout) {
            const loaded = this.wait_event('Page.loadEventFired', ms);
            const reply = await this.send('Page.navigate', { url }, ms);
            if (reply.errorText) {
                loaded.catch(() => {});
                throw new Error(`cannot load ${url}: ${reply.errorText}`);
            }
            await loaded;
        },

        async screenshot(path) {
            const shot = await this.send('Page.captureScreenshot', { format: 'png' });
            writeFileSync(path, Buffer.from(shot.data, 'base64'));
        },

        errors() {
            return this.console.filter(m => m.type === 'error' || m.type === 'exception')
                .concat(this.failed_loads.map(text => ({ type: 'failed load', text })));
        },

    };
    const socket = new WebSocket(ws_url);
    await with_deadline(new Promise((resolve, reject) => {
        socket.addEventListener('open', resolve, { once: true });
        socket.addEventListener('error', () => reject(new Error('cannot connect to the page')), { once: true });
    }), timeout, 'page connection');
    client._socket = socket;
    socket.addEventListener('message', event => {
        const message = JSON.parse(event.data);
        if (message.id !== undefined) {
            const pending = client._pending.get(message.id);
            if (!pending) return;
            if (message.error) pending.reject(new Error(`${pending.method}: ${message.error.message}`));
            else pending.resolve(message.result);
            return;
        }
        for (const listener of client._listeners.get(message.method) ?? []) listener(message.params);
    });
    client.on('Runtime.consoleAPICalled', params =>
        client.console.push({ type: params.type, text: text_of_console_call(params) }));
    client.on('Runtime.exceptionThrown', params => client.console.push({
        type: 'exception',
        text: params.exceptionDetails.exception?.description ?? params.exceptionDetails.text,
    }));
    client.on('Log.entryAdded', params => {
        if (params.entry.level === 'error') client.console.push({ type: 'error', text: params.entry.text });
    });
    const urls = new Map();
    client.on('Network.requestWillBeSent', params => urls.set(params.requestId, params.request.url));
    client.on('Network.loadingFailed', params => {
        if (!params.canceled) client.failed_loads.push(`${urls.get(params.requestId)}: ${params.errorText}`);
    });
    await client.send('Page.enable');
    await client.send('Runtime.enable');
    await client.send('Log.enable');
    await client.send('Network.enable');
    return client;
}

export async function launch(options = {}) {
    const chromium = options.chromium ?? process.env.CHROMIUM ?? 'chromium';
    const width = options.width ?? 1024;
    const height = options.height ?? 768;
    const timeout = options.timeout ?? 30000;
    const kept = options.profile !== undefined;
    const profile = options.profile ?? mkdtempSync(join(tmpdir(), 'chromium-profile-'));
    const remove_profile = () => { if (!kept) rmSync(profile, { recursive: true, force: true }); };
    const args = [
        '--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu',
        '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-extensions',
        `--user-data-dir=${profile}`, '--remote-debugging-port=0', `--window-size=${width},${height}`,
        ...((process.getuid && process.getuid() === 0) || options.wrap ? ['--no-sandbox'] : []),
        ...(options.args ?? []),
        'about:blank',
    ];
    // Its own process group, so that closing ends the renderers and helpers too.
    const command = [...(options.wrap ?? []), chromium, ...args];
    const child = spawn(command[0], command.slice(1), { detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
    let exited = false;
    const exit_promise = new Promise(resolve => child.on('exit', () => { exited = true; resolve(); }));
    const kill_group = signal => {
        if (exited || child.pid === undefined) return;
        try { process.kill(-child.pid, signal); } catch { /* already gone */ }
    };
    // A test that throws or is interrupted must not leave a browser behind.
    const on_exit = () => { kill_group('SIGKILL'); remove_profile(); };
    process.on('exit', on_exit);

    let browser = null;
    const shut = {
        async close() {
            if (this._socket) {
                try { this._socket.close(); } catch { /* closing anyway */ }
            }
            kill_group('SIGTERM');
            let timer;
            const gone = await Promise.race([exit_promise.then(() => true),
                new Promise(resolve => { timer = setTimeout(() => resolve(false), 5000); })]);
            clearTimeout(timer);  // a pending timer would keep node running
            if (!gone) kill_group('SIGKILL');
            await exit_promise;
            kill_group('SIGKILL');  // helpers that outlived the main process
            process.off('exit', on_exit);
            remove_profile();
        },

        async kill() {
            kill_group('SIGKILL');
            await exit_promise;
            kill_group('SIGKILL');
            process.off('exit', on_exit);
            remove_profile();
        },
    };

    try {
        const address = await devtools_address(child, timeout);
        const port = new URL(address).port;
        // The page target that chromium opened with about:blank.
        const targets = await with_deadline(fetch(`http://127.0.0.1:${port}/json/list`).then(r => r.json()),
            timeout, 'target list');
        const page = targets.find(t => t.type === 'page');
        if (!page) throw new Error('chromium opened no page');
        browser = Object.assign(await page_client(page.webSocketDebuggerUrl, timeout), shut);
        browser.target_id = page.id;
        browser.pid = child.pid;
        // Another tab, with a connection of its own; its target_id closes it through any connection.
        browser.open_page = async url => {
            const { targetId } = await browser.send('Target.createTarget', { url });
            const tab = await page_client(`ws://127.0.0.1:${port}/devtools/page/${targetId}`, timeout);
            tab.target_id = targetId;
            return tab;
        };
        return browser;
    } catch (error) {
        await shut.close();
        throw error;
    }
}
