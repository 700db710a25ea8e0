// controls.mjs: the game's page played with each of its controls in headless chromium, from a fresh
// world each time: walk down from the start, collect the tree at (0, 8), walk on to the next tree.
// Run by page.sh.
//
//   node controls.mjs PAGE_DIR OUT_DIR
//       OUT_DIR/keyboard.png, gamepad.png, touch.png: the frame at the end of the same walk made with
//       keys, with a scripted gamepad (navigator.getGamepads) plugged in while playing, and with touches
//       on the on-screen pads (touch emulation on), each in a window whose frame is the same size;
//       page.sh compares them pixel for pixel.
//       OUT_DIR/phone.png: the page on a phone's screen (390 x 844, touch) after the same walk by touch;
//       phone-landscape.png: the same phone turned on its side.
//
// Every wait is for a condition, with a deadline that only a broken page reaches.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch } from './chromium.mjs';
import { serve, wait_running } from './page_server.mjs';

const DEADLINE_MS = Number(process.env.PAGE_DEADLINE_MS ?? 120000);
const COLLECTED = 'Collected Tree from Vec2i{x = 0, y = 8}';
const PRESS_A_BUTTON = 'Press a button on your gamepad to use it';

function fail(text) {
    console.error(`FAIL: ${text}`);
    process.exit(1);
}

// A scripted gamepad in the standard layout, listed by navigator.getGamepads once `plugged`.
const SCRIPTED_GAMEPAD = `(() => {
    const pad = { id: 'Scripted pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
                  timestamp: 0, axes: [0, 0, 0, 0],
                  buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })) };
    window.scripted_gamepad = { pad, plugged: false };
    Object.defineProperty(Navigator.prototype, 'getGamepads', {
        configurable: true,
        value: () => [window.scripted_gamepad.plugged ? pad : null, null, null, null],
    });
})();`;

async function open_browser({ width, height, scale = 1, mobile = false, touch = false, gamepad = false }) {
    const browser = await launch({
        width, height, timeout: DEADLINE_MS,
        args: ['--disable-renderer-backgrounding', '--disable-background-timer-throttling',
               '--disable-backgrounding-occluded-windows'],
    });
    await browser.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: scale, mobile });
    if (touch) await browser.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    if (gamepad) await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: SCRIPTED_GAMEPAD });
    return browser;
}


async function frames(browser, count) {
    const start = await browser.evaluate('tarnel.frames');
    await browser.wait_for(`tarnel.frames >= ${start + count}`, DEADLINE_MS);
}

const collected = browser => browser.console.some(entry => entry.text === COLLECTED);

// Walks down, pushing towards the tree below now and then until it is collected (a push in a frame of
// the step cooldown is lost, as an arrow key's is), then on down until the next tree stops the walk.
async function walk_and_collect(browser, device) {
    await device.walk(true);
    const deadline = Date.now() + DEADLINE_MS;
    while (!collected(browser)) {
        if (Date.now() > deadline) fail(`no "${COLLECTED}" by ${device.name}`);
        await device.act(true);
        await frames(browser, 3);
        await device.act(false);
        await frames(browser, 3);
    }
    await frames(browser, 240);
    await device.walk(false);
    await frames(browser, 10);
    const shown = await browser.evaluate('document.getElementById("log").textContent');
    if (!shown.includes(COLLECTED)) fail(`the page does not show the line after the walk by ${device.name}: ${shown}`);
    const others = browser.console.filter(entry => entry.text.startsWith('Collected') && entry.text !== COLLECTED);
    if (others.length > 0) fail(`the walk by ${device.name} collected more: ${JSON.stringify(others)}`);
}

// The frame as shown, all of it.
async function frame_picture(browser, out) {
    const box = await browser.evaluate(box_of('#canvas'));
    const shot = await browser.send('Page.captureScreenshot',
        { format: 'png', clip: { x: box.x, y: box.y, width: box.width, height: box.height, scale: 1 } });
    writeFileSync(out, Buffer.from(shot.data, 'base64'));
}

// Opens the page in a fresh browser (a fresh world), plays `body` once it runs, and fails on any error
// the page reported meanwhile.
async function play(url, what, options, body) {
    const browser = await open_browser(options);
    try {
        await browser.navigate(url);
        await wait_running(browser, DEADLINE_MS);
        await body(browser);
        const errors = browser.errors();
        if (errors.length > 0) fail(`the page reported errors with ${what}: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
    }
}

let keyboard_frame = null;  // the frame's box in the keyboard's window, which touch's is made to match

const box_of = selector =>
    `JSON.parse(JSON.stringify(document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect()))`;

async function pads_shown(browser) {
    return browser.evaluate('document.getElementById("touch-pads").getBoundingClientRect().height > 0');
}

function keyboard(browser) {
    const key = (code, key_name, virtual, down) => browser.send('Input.dispatchKeyEvent',
        { type: down ? 'keyDown' : 'keyUp', code, key: key_name, windowsVirtualKeyCode: virtual });
    return {
        name: 'keyboard',
        walk: down => key('KeyS', 's', 83, down),
        act: down => key('ArrowDown', 'ArrowDown', 40, down),
    };
}

function gamepad(browser) {
    return {
        name: 'gamepad',
        walk: down => browser.evaluate(`(() => { const b = scripted_gamepad.pad.buttons[13];
            b.pressed = ${down}; b.value = ${down ? 1 : 0}; return true; })()`),
        act: down => browser.evaluate(`(scripted_gamepad.pad.axes[3] = ${down ? 1 : 0}, true)`),
    };
}

// Two fingers at once: one holds the walk pad's down arm, the other taps the action pad's.
async function touch(browser) {
    const centre = async selector => {
        const box = await browser.evaluate(box_of(selector));
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    const walk_at = { ...await centre('.touch-walk .down'), id: 1 };
    const act_at = { ...await centre('.touch-act .down'), id: 2 };
    const held = new Set();
    // A start lists every finger on the screen, an end the one that is lifted.
    const finger = async (point, down) => {
        if (down) held.add(point);
        else held.delete(point);
        await browser.send('Input.dispatchTouchEvent',
            { type: down ? 'touchStart' : 'touchEnd', touchPoints: down ? [...held] : [point] });
    };
    return {
        name: 'touch',
        walk: down => finger(walk_at, down),
        act: down => finger(act_at, down),
    };
}

async function play_with_keyboard(url, out_dir) {
    await play(url, 'the keyboard', { width: 1280, height: 900 }, async browser => {
        await walk_and_collect(browser, keyboard(browser));
        await frame_picture(browser, join(out_dir, 'keyboard.png'));
        keyboard_frame = await browser.evaluate(box_of('#canvas'));
        if (await pads_shown(browser)) fail('the touch pads show on a device without touch');
        const found = await browser.evaluate('document.getElementById("controls-found").textContent');
        if (found !== PRESS_A_BUTTON) fail(`without a gamepad shown to it the page says "${found}"`);
    });
}

async function play_with_gamepad(url, out_dir) {
    await play(url, 'a gamepad', { width: 1280, height: 900, gamepad: true }, async browser => {
        // Plugged in while playing, as a browser lists a pad once a button of it has been pressed.
        await browser.evaluate(`(() => {
            scripted_gamepad.plugged = true;
            const connected = new Event('gamepadconnected');
            connected.gamepad = scripted_gamepad.pad;
            return window.dispatchEvent(connected);
        })()`);
        await browser.wait_for('document.getElementById("controls-found").textContent === "Gamepad connected"',
            DEADLINE_MS);
        await walk_and_collect(browser, gamepad(browser));
        await frame_picture(browser, join(out_dir, 'gamepad.png'));
        if (await pads_shown(browser)) fail('the touch pads show beside a gamepad on a device without touch');
        // Walking back up with the D-pad held as the page goes to the background: the walk stops there,
        // and goes on once the page is in front again.
        const set_up = down => browser.evaluate(`(() => { const b = scripted_gamepad.pad.buttons[12];
            b.pressed = ${down}; b.value = ${down ? 1 : 0}; return true; })()`);
        const [, y0] = await browser.evaluate('tarnel.player()');
        await set_up(true);
        await browser.wait_for(`tarnel.player()[1] < ${y0}`, DEADLINE_MS);
        await browser.evaluate(`(window.dispatchEvent(new Event('blur')), true)`);
        await frames(browser, 2);
        const away = await browser.evaluate('tarnel.player()[1]');
        await frames(browser, 48);
        if (await browser.evaluate('tarnel.player()[1]') !== away) fail('a held gamepad walks on with the page in the background');
        await browser.evaluate(`(window.dispatchEvent(new Event('focus')), true)`);
        await browser.wait_for(`tarnel.player()[1] < ${away}`, DEADLINE_MS);
        await set_up(false);
        // Pulled out: the page says so, and the game plays on.
        await browser.evaluate('(scripted_gamepad.plugged = false, true)');
        await browser.wait_for(`document.getElementById("controls-found").textContent === "${PRESS_A_BUTTON}"`,
            DEADLINE_MS);
        await frames(browser, 30);
    });
}

// On a touch screen with room below the frame, whose mouse keeps the pads away until its first touch:
// 1280 x 900 as for the keyboard, with the pads' height added once they show, so that the frame is the
// keyboard's.
async function play_with_touch(url, out_dir) {
    await play(url, 'touch', { width: 1280, height: 900, touch: true }, async browser => {
        // A screen with a mouse as well shows the pads at its first touch.
        await browser.send('Input.dispatchTouchEvent',
            { type: 'touchStart', touchPoints: [{ x: 640, y: 360, id: 0 }] });
        await browser.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
        await browser.wait_for('document.getElementById("touch-pads").getBoundingClientRect().height > 0', DEADLINE_MS);
        // Their height below the frame, which a short window has them leave for its corners.
        const pads_height = await browser.evaluate(`(() => {
            const root = document.documentElement, over = root.classList.contains('touch-over');
            root.classList.remove('touch-over');
            const height = document.getElementById('touch-pads').offsetHeight;
            root.classList.toggle('touch-over', over);
            return height;
        })()`);
        // The window grown by the pads' height, then by what the bar grew for fingers, or shrank.
        const window_height = async height => {
            await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height, deviceScaleFactor: 1, mobile: false });
            await browser.wait_for(`window.innerHeight === ${height}`, DEADLINE_MS);
            await frames(browser, 2);
            return (await browser.evaluate(box_of('#canvas'))).height;
        };
        let height = 900 + pads_height;
        height += keyboard_frame.height - await window_height(height);
        if (await window_height(height) !== keyboard_frame.height) fail('no window gives touch the keyboard\'s frame');
        await frames(browser, 5);
        const pads = await browser.evaluate(box_of('#touch-pads'));
        const frame = await browser.evaluate(box_of('#canvas'));
        if (pads.y < frame.y + frame.height || pads.y + pads.height > height) {
            fail(`the pads lie at ${JSON.stringify(pads)}, not below the frame ${JSON.stringify(frame)}`);
        }
        await walk_and_collect(browser, await touch(browser));
        await frame_picture(browser, join(out_dir, 'touch.png'));
        const found = await browser.evaluate('document.getElementById("controls-found").textContent');
        if (found !== `${PRESS_A_BUTTON} · Touch controls`) fail(`the page says "${found}" of its controls`);
    });
}

async function play_on_a_phone(url, out_dir) {
    await play(url, 'a phone', { width: 390, height: 844, scale: 2, mobile: true, touch: true }, async browser => {
        await browser.wait_for('document.getElementById("touch-pads").getBoundingClientRect().height > 0', DEADLINE_MS);
        // The frame, the pads and the modes all on the screen, none over another, nothing to scroll to.
        const canvas = await browser.evaluate(box_of('#canvas'));
        for (const selector of ['.touch-walk', '.touch-modes', '.touch-act']) {
            const box = await browser.evaluate(box_of(selector));
            if (box.x < 0 || box.y < canvas.y + canvas.height || box.x + box.width > 390 || box.y + box.height > 844) {
                fail(`${selector} lies at ${JSON.stringify(box)}, not on the phone's screen below the frame`);
            }
        }
        if (await browser.evaluate('document.documentElement.scrollWidth') > 390) {
            fail('the page is wider than the phone');
        }
        if (await browser.evaluate('getComputedStyle(document.documentElement).touchAction') !== 'none') {
            fail('the browser may scroll or zoom the page while playing');
        }
        await walk_and_collect(browser, await touch(browser));
        const shot = await browser.send('Page.captureScreenshot', { format: 'png' });
        writeFileSync(join(out_dir, 'phone.png'), Buffer.from(shot.data, 'base64'));

        // Turned on its side: the whole frame and the bar stay in sight, the pads over the frame's bottom
        // corners or in the room beside it, none over the bar.
        await browser.send('Emulation.setDeviceMetricsOverride',
            { width: 844, height: 390, deviceScaleFactor: 2, mobile: true });
        await browser.wait_for('document.documentElement.classList.contains("touch-over")', DEADLINE_MS);
        const frame = await browser.evaluate(box_of('#canvas'));
        const bar = await browser.evaluate(box_of('#bar'));
        if (frame.y + frame.height > 390 || bar.y + bar.height > 390) {
            fail(`on its side the frame or the bar is cut: ${JSON.stringify([frame, bar])}`);
        }
        for (const selector of ['.touch-walk', '.touch-modes', '.touch-act']) {
            const box = await browser.evaluate(box_of(selector));
            const off = box.x < 0 || box.x + box.width > 844 || box.y < frame.y ||
                box.y + box.height > frame.y + frame.height + 1;
            if (off) {
                fail(`on its side ${selector} lies at ${JSON.stringify(box)}, not by the frame ${JSON.stringify(frame)}`);
            }
        }
        const walk = await browser.evaluate(box_of('.touch-walk'));
        if (walk.x + walk.width > frame.x + frame.width / 2) {
            fail(`on its side the walk pad is not in the frame's left corner: ${JSON.stringify(walk)}`);
        }
        const landscape = await browser.send('Page.captureScreenshot', { format: 'png' });
        writeFileSync(join(out_dir, 'phone-landscape.png'), Buffer.from(landscape.data, 'base64'));
    });
}

const [page_dir, out_dir] = process.argv.slice(2);
if (!page_dir || !out_dir) fail('usage: controls.mjs PAGE_DIR OUT_DIR');
const server = await serve(page_dir);
try {
    const url = `${server.url}index.html`;
    await play_with_keyboard(url, out_dir);
    await play_with_gamepad(url, out_dir);
    await play_with_touch(url, out_dir);
    await play_on_a_phone(url, out_dir);
} finally {
    server.stop();
}
console.log('page controls: passed');
process.exit(0);
