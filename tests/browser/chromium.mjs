// chromium.mjs: a small DevTools-protocol client for Debian's headless chromium, for page tests.
// Talks to chromium over --remote-debugging-pipe (its fds 3 and 4), so any Node from 18 on will do and
// no npm package is needed.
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
// browser.open_page(url) opens another tab with a session of its own; each has a target_id. --no-sandbox is added only when run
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

// The browser's end of the pipe: NUL-ended JSON messages both ways, one session per attached tab.
function pipe_connection(child) {
    const connection = {
        _sessions: new Map(),  // sessionId ('' for the browser itself) -> its message handler
        _closed: false,
        write(message) {
            if (this._closed) throw new Error('the connection to chromium is closed');
            child.stdio[3].write(JSON.stringify(message) + '\0');
        },
        close() {
            this._closed = true;
            try { child.stdio[3].end(); } catch { /* chromium has gone already */ }
        },
    };
    const chunks = [];
    child.stdio[4].on('data', data => {
        let start = 0;
        for (let end = data.indexOf(0); end !== -1; end = data.indexOf(0, start)) {
            chunks.push(data.subarray(start, end));
            const message = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            chunks.length = 0;
            connection._sessions.get(message.sessionId ?? '')?.(message);
            start = end + 1;
        }
        if (start < data.length) chunks.push(data.subarray(start));
    });
    // Writes that chromium can no longer read fail quietly here and as timeouts in the caller.
    child.stdio[3].on('error', () => { connection._closed = true; });
    return connection;
}

function text_of_console_call(params) {
    return params.args.map(arg => {
        if ('value' in arg) return String(arg.value);
        return arg.description ?? arg.type;
    }).join(' ');
}

// A client of one session on the pipe ('' is the browser's own), with nothing enabled yet.
function session_client(connection, session_id, timeout) {
    const client = {
        console: [],
        failed_loads: [],
        session_id,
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
            try {
                connection.write({ id, method, params, ...(session_id ? { sessionId: session_id } : {}) });
            } catch (error) {
                this._pending.delete(id);
                return Promise.reject(new Error(`${method}: ${error.message}`));
            }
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
    connection._sessions.set(session_id, message => {
        if (message.id !== undefined) {
            const pending = client._pending.get(message.id);
            if (!pending) return;
            if (message.error) pending.reject(new Error(`${pending.method}: ${message.error.message}`));
            else pending.resolve(message.result);
            return;
        }
        for (const listener of client._listeners.get(message.method) ?? []) listener(message.params);
    });
    return client;
}

// A session on page target `target_id`, its console gathered from the start.
async function page_client(connection, root, target_id, timeout) {
    const { sessionId } = await root.send('Target.attachToTarget', { targetId: target_id, flatten: true });
    const client = session_client(connection, sessionId, timeout);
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
        `--user-data-dir=${profile}`, '--remote-debugging-pipe', `--window-size=${width},${height}`,
        ...((process.getuid && process.getuid() === 0) || options.wrap ? ['--no-sandbox'] : []),
        ...(options.args ?? []),
        'about:blank',
    ];
    // Its own process group, so that closing ends the renderers and helpers too.
    const command = [...(options.wrap ?? []), chromium, ...args];
    // chromium reads the protocol from fd 3 and writes it to fd 4.
    const child = spawn(command[0], command.slice(1),
        { detached: true, stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', data => { stderr = (stderr + data.toString()).slice(-20000); });
    const started = with_deadline(new Promise((resolve, reject) => {
        child.on('spawn', resolve);
        child.on('error', error => reject(new Error(`chromium cannot be started: ${error.message}`)));
    }), timeout, 'chromium start');
    const connection = pipe_connection(child);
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
            connection.close();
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
        await started;
        const root = session_client(connection, '', timeout);
        // An early exit is told with what chromium said, not as a timeout.
        const exited_early = exit_promise.then(() => {
            throw new Error(`chromium exited before it answered:\n${stderr}`);
        });
        exited_early.catch(() => {});
        // The page target that chromium opened with about:blank.
        const { targetInfos } = await Promise.race([root.send('Target.getTargets'), exited_early]);
        const page = targetInfos.find(t => t.type === 'page');
        if (!page) throw new Error('chromium opened no page');
        browser = Object.assign(await page_client(connection, root, page.targetId, timeout), shut);
        browser.target_id = page.targetId;
        browser.pid = child.pid;
        // Another tab, with a session of its own; its target_id closes it through any session.
        browser.open_page = async url => {
            const { targetId } = await root.send('Target.createTarget', { url });
            const tab = await page_client(connection, root, targetId, timeout);
            tab.target_id = targetId;
            return tab;
        };
        return browser;
    } catch (error) {
        await shut.close();
        throw error;
    }
}
