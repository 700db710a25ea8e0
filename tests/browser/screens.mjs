// screens.mjs: the game's page on screens of every size in headless chromium, and its walk pad under a
// rolling thumb. Run by page.sh.
//
//   node screens.mjs PAGE_DIR OUT_DIR
//       OUT_DIR/small.png: the frame in a window whose frame is 1280 by 720; OUT_DIR/large.png: the
//       frame in a 2560 x 1440 window, the bar over it hidden for the picture. page.sh samples the
//       second by 2 and compares it with the first outside the frame counter.
//       OUT_DIR/page-WIDTHxHEIGHT.png: the page on each phone, tablet and desktop screen tried.
//   On each phone and tablet: the frame one canvas pixel to a device pixel at a whole zoom, so that
//   every art pixel is a square of whole device pixels; the overlay's text at least 12 CSS pixels;
//   every target at least 48 CSS pixels; the pads over neither the page's buttons nor the player; the
//   frame keeping its size as lines are added to the log.
//   On a phone: a thumb rolled across the walk pad walks on and turns, a diagonal included; off the
//   pad it stops; onto the action pad it acts; the page losing the focus lets go of it.
//
// Every wait is for a condition, with a deadline that only a broken page reaches.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launch } from './chromium.mjs';
import { serve, wait_running } from './page_server.mjs';

const DEADLINE_MS = Number(process.env.PAGE_DEADLINE_MS ?? 120000);
const MIN_TEXT = 12, MIN_TARGET = 48;  // CSS pixels

function fail(text) {
    console.error(`FAIL: ${text}`);
    process.exit(1);
}

const box_of = selector =>
    `JSON.parse(JSON.stringify(document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect()))`;

async function frames(browser, count) {
    const start = await browser.evaluate('tarnel.frames');
    await browser.wait_for(`tarnel.frames >= ${start + count}`, DEADLINE_MS);
}

async function metrics(browser, { width, height, scale = 1, mobile = false }) {
    await browser.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: scale, mobile });
    await browser.wait_for(`innerWidth === ${width} && innerHeight === ${height} && devicePixelRatio === ${scale}`,
        DEADLINE_MS);
    // Laid out and drawn at the new size.
    await browser.wait_for('canvas.width === Math.round(canvas.getBoundingClientRect().width * devicePixelRatio)',
        DEADLINE_MS).catch(async error => fail(`${error.message} at ${width}x${height}@${scale}: ${await browser.evaluate(
            'JSON.stringify([canvas.width, canvas.height, canvas.getBoundingClientRect(), document.documentElement.className])')}`));
    await frames(browser, 3);
}

// Opens the page in a fresh browser (a fresh world), runs `body` once it plays, and fails on any error
// the page reported meanwhile.
async function play(url, what, screen, body) {
    const browser = await launch({
        width: screen.width, height: screen.height, timeout: DEADLINE_MS,
        args: ['--disable-renderer-backgrounding', '--disable-background-timer-throttling',
               '--disable-backgrounding-occluded-windows'],
    });
    try {
        await browser.send('Emulation.setDeviceMetricsOverride',
            { width: screen.width, height: screen.height, deviceScaleFactor: screen.scale ?? 1, mobile: Boolean(screen.mobile) });
        if (screen.mobile) await browser.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
        await browser.navigate(url);
        await wait_running(browser, DEADLINE_MS);
        await frames(browser, 3);
        await body(browser);
        const errors = browser.errors();
        if (errors.length > 0) fail(`the page reported errors with ${what}: ${JSON.stringify(errors)}`);
    } finally {
        await browser.close();
    }
}

async function picture(browser, out, clip) {
    const shot = await browser.send('Page.captureScreenshot', clip ? { format: 'png', clip: { ...clip, scale: 1 } }
        : { format: 'png' });
    writeFileSync(out, Buffer.from(shot.data, 'base64'));
}

// The frame alone, the page's bar, log and pads hidden for the picture without moving anything.
async function frame_picture(browser, out) {
    await browser.evaluate(`(() => { for (const id of ['bar', 'log', 'touch-pads']) {
        const element = document.getElementById(id); if (element) element.style.visibility = 'hidden'; } return true; })()`);
    await frames(browser, 2);
    const box = await browser.evaluate(box_of('#canvas'));
    await picture(browser, out, { x: box.x, y: box.y, width: box.width, height: box.height });
}

// The 1280 x 720 frame, in a window as high as that leaves for the bar and the log, and the frame of
// a 2560 x 1440 window; page.sh compares them.
async function twice_the_size(url, out_dir) {
    await play(url, '2560 x 1440', { width: 1280, height: 900 }, async browser => {
        const chrome = await browser.evaluate('innerHeight - canvas.getBoundingClientRect().height');
        await metrics(browser, { width: 1280, height: 720 + chrome });
        const size = await browser.evaluate('[canvas.width, canvas.height].join("x")');
        if (size !== '1280x720') fail(`the frame has ${size} pixels in a window for 1280 x 720`);
        await frame_picture(browser, join(out_dir, 'small.png'));
        await browser.evaluate(`(() => { for (const id of ['bar', 'log']) document.getElementById(id).style.visibility = ''; return true; })()`);

        await metrics(browser, { width: 2560, height: 1440 });
        const large = await browser.evaluate('[canvas.width, canvas.height, Module._tarnel_zoom()].join("x")');
        if (large !== '2560x1440x8') fail(`a 2560 x 1440 window shows a frame of ${large} (width x height x zoom)`);
        const bar = await browser.evaluate(box_of('#bar'));
        if (bar.bottom > 1440 || bar.top < 1440 / 2) fail(`the bar lies at ${JSON.stringify(bar)} in a 2560 x 1440 window`);
        await picture(browser, join(out_dir, 'page-2560x1440.png'));
        await frame_picture(browser, join(out_dir, 'large.png'));
    });
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// What a screen must hold: a sharp frame, readable text, targets for fingers, nothing over the player.
async function check_screen(browser, name) {
    const seen = await browser.evaluate(`(() => {
        const frame = canvas.getBoundingClientRect();
        const targets = [...document.querySelectorAll('#touch-pads button, .touch-walk, #bar button, #bar label')]
            .filter(element => element.getBoundingClientRect().width > 0)
            .map(element => ({ name: element.getAttribute('aria-label') || element.textContent.trim(),
                               box: JSON.parse(JSON.stringify(element.getBoundingClientRect())) }));
        const pads = [...document.querySelectorAll('.touch-walk, .touch-act, .touch-modes')]
            .map(element => JSON.parse(JSON.stringify(element.getBoundingClientRect())));
        return { dpr: devicePixelRatio, frame: JSON.parse(JSON.stringify(frame)), size: [canvas.width, canvas.height],
                 zoom: Module._tarnel_zoom(), text: Module._tarnel_overlay_text(), targets, pads,
                 buttons: [...document.querySelectorAll('#download, #load')]
                     .map(element => JSON.parse(JSON.stringify(element.getBoundingClientRect()))),
                 window: [innerWidth, innerHeight] };
    })()`);
    const where = `at ${name}: ${JSON.stringify(seen)}`;
    const { dpr, frame } = seen;
    const whole = value => Math.abs(value * dpr - Math.round(value * dpr)) < 1e-6;
    if (seen.size[0] !== Math.round(frame.width * dpr) || seen.size[1] !== Math.round(frame.height * dpr) ||
        !whole(frame.x) || !whole(frame.y) || !Number.isInteger(seen.zoom) || seen.zoom < 1) {
        fail(`the frame is not drawn one canvas pixel to a device pixel at a whole zoom ${where}`);
    }
    if (seen.text / dpr < MIN_TEXT) fail(`the overlay's text is ${seen.text / dpr} CSS pixels ${where}`);
    for (const target of seen.targets) {
        if (target.box.width < MIN_TARGET || target.box.height < MIN_TARGET) {
            fail(`"${target.name}" is ${target.box.width} x ${target.box.height} CSS pixels ${where}`);
        }
        const [width, height] = seen.window;
        if (target.box.left < 0 || target.box.top < 0 || target.box.right > width || target.box.bottom > height) {
            fail(`"${target.name}" is off the screen ${where}`);
        }
    }
    // The player's tile, in the frame's centre.
    const tile = 16 * seen.zoom / dpr;
    const cx = frame.x + frame.width / 2, cy = frame.y + frame.height / 2;
    const player = { left: cx - tile / 2, right: cx + tile / 2, top: cy - tile / 2, bottom: cy + tile / 2 };
    for (const pad of seen.pads) {
        if (overlaps(pad, player)) fail(`a pad covers the player ${where}`);
        for (const button of seen.buttons) if (overlaps(pad, button)) fail(`a pad covers a button of the page ${where}`);
    }
    // Lines added to the log move nothing.
    for (let i = 0; i < 6; ++i) await browser.evaluate(`(Module.print('a line for the log ${i}'), true)`);
    await frames(browser, 3);
    const after = await browser.evaluate(box_of('#canvas'));
    if (after.height !== frame.height || after.width !== frame.width) {
        fail(`lines in the log changed the frame from ${JSON.stringify(frame)} to ${JSON.stringify(after)} at ${name}`);
    }
    return seen;
}

const SCREENS = [
    { width: 390, height: 844, scale: 3, mobile: true },
    { width: 390, height: 844, scale: 2, mobile: true },
    { width: 844, height: 390, scale: 3, mobile: true },
    { width: 360, height: 640, scale: 2, mobile: true },
    { width: 768, height: 1024, scale: 2, mobile: true },
    { width: 1024, height: 768, scale: 2, mobile: true },
];

async function every_screen(url, out_dir) {
    await play(url, 'phones and tablets', SCREENS[0], async browser => {
        for (const screen of SCREENS) {
            // Loaded again on each: the emulated density changes without the media events a browser sends.
            await browser.send('Emulation.setDeviceMetricsOverride',
                { width: screen.width, height: screen.height, deviceScaleFactor: screen.scale, mobile: true });
            await browser.navigate(url);
            await wait_running(browser, DEADLINE_MS);
            await metrics(browser, screen);
            const name = `${screen.width}x${screen.height}@${screen.scale}`;
            const seen = await check_screen(browser, name);
            if (screen.height > screen.width) {
                // Upright, the frame takes all the height above the pads.
                const walk = await browser.evaluate(box_of('#touch-pads'));
                if (Math.abs(seen.frame.bottom - walk.top) > 1) fail(`at ${name} the frame ends above the pads: ${JSON.stringify([seen.frame, walk])}`);
            }
            await picture(browser, join(out_dir, `page-${screen.width}x${screen.height}.png`));
        }
    });
    await play(url, 'a desktop screen', { width: 1920, height: 1080 }, async browser => {
        const size = await browser.evaluate('[canvas.width, innerWidth].join(" ")');
        if (size !== '1920 1920') fail(`a 1920 x 1080 window shows a frame ${size.split(' ')[0]} pixels wide`);
        await picture(browser, join(out_dir, 'page-1920x1080.png'));
    });
}

// A thumb on the phone's walk pad: down, rolled round to the right through the diagonal, off the pad,
// back on, onto the action pad; then held while the page loses the focus.
async function rolling_thumb(url) {
    await play(url, 'a thumb', { width: 390, height: 844, scale: 2, mobile: true }, async browser => {
        const pad = await browser.evaluate(box_of('.touch-walk'));
        const cx = pad.x + pad.width / 2, cy = pad.y + pad.height / 2, r = pad.width * 0.35;
        const at = angle => ({ x: cx + r * Math.cos(angle), y: cy + r * Math.sin(angle), id: 1 });
        const touch = (type, point) => browser.send('Input.dispatchTouchEvent',
            { type, touchPoints: type === 'touchEnd' ? [] : [point] });
        const held = () => browser.evaluate(`[...document.querySelectorAll('.touch-walk [data-side].held')]
            .map(arrow => arrow.dataset.side).sort().join(' ')`);
        const player = () => browser.evaluate('tarnel.player()');
        const moving = async (what, test) => {
            const [x0, y0] = await player();
            await browser.wait_for(`(([x, y]) => (${test}))(tarnel.player())`.replaceAll('X0', x0).replaceAll('Y0', y0),
                DEADLINE_MS).catch(async () => fail(`the player did not walk ${what}: from ${[x0, y0]} to ${await player()}`));
        };

        await touch('touchStart', at(Math.PI / 2));
        if (await held() !== 'down') fail(`a thumb low on the walk pad holds "${await held()}"`);
        await moving('down', 'y >= Y0 + 2 && x === X0');
        // Rolled round by small moves, never lifted: each one walks some way, the walk never stops.
        for (let step = 1; step <= 8; ++step) {
            await touch('touchMove', at(Math.PI / 2 * (1 - step / 8)));
            const now = await held();
            if (now === '') fail(`the walk stopped as the thumb rolled, at ${step} of 8`);
            if (step === 4 && now !== 'down right') fail(`half-way round the thumb holds "${now}", not the diagonal`);
            if (step === 4) await moving('down and right at once', 'y > Y0 && x > X0');
        }
        if (await held() !== 'right') fail(`rolled to the right the thumb holds "${await held()}"`);
        await moving('right', 'x >= X0 + 2 && y === Y0');

        // Off the pad, onto the frame: the walk stops.
        await touch('touchMove', { x: cx, y: pad.y - 40, id: 1 });
        if (await held() !== '') fail(`a thumb off the walk pad still holds "${await held()}"`);
        await frames(browser, 10);
        const stopped = await player();
        await frames(browser, 30);
        if (String(await player()) !== String(stopped)) fail('the player walks on with the thumb off the pad');

        // Back onto the pad and on to the action pad's up arrow, which takes it.
        await touch('touchMove', at(0));
        if (await held() !== 'right') fail('a thumb back on the walk pad does not walk');
        const up = await browser.evaluate(box_of('.touch-act .up'));
        await touch('touchMove', { x: up.x + up.width / 2, y: up.y + up.height / 2, id: 1 });
        const act = await browser.evaluate('document.querySelector(".touch-act .up").classList.contains("held")');
        if (!act || await held() !== '') fail('a thumb slid onto the action pad does not act there, or walks on');
        await touch('touchEnd');

        // Held while the page goes to the background: let go, the player stays.
        await touch('touchStart', at(Math.PI));
        await moving('left', 'x <= X0 - 1');
        await browser.evaluate(`(window.dispatchEvent(new Event('blur')), true)`);
        if (await held() !== '') fail('the walk pad is still held with the page in the background');
        await frames(browser, 10);
        const away = await player();
        await frames(browser, 30);
        if (String(await player()) !== String(away)) fail('the player walks on with the page in the background');
        await touch('touchEnd');
    });
}

const [page_dir, out_dir] = process.argv.slice(2);
if (!page_dir || !out_dir) fail('usage: screens.mjs PAGE_DIR OUT_DIR');
const server = await serve(page_dir);
try {
    const url = `${server.url}index.html`;
    await twice_the_size(url, out_dir);
    await every_screen(url, out_dir);
    await rolling_thumb(url);
} finally {
    server.stop();
}
console.log('page screens: passed');
process.exit(0);
