// web_screenshot.mjs: docs/web.png, the page in headless chromium after walking right and down into the
// forest east of the start, with the buttons below the frame. Run by scripts/web_screenshot.sh, which serves the page.
// Usage: node web_screenshot.mjs URL OUT.png
import { writeFileSync } from 'node:fs';

import { launch } from '../tests/browser/chromium.mjs';

const [url, out] = process.argv.slice(2);
const KEYS = { d: { code: 'KeyD', key: 'd', windowsVirtualKeyCode: 68 }, s: { code: 'KeyS', key: 's', windowsVirtualKeyCode: 83 } };

// Holds a key while `frames` frames pass.
async function hold(browser, name, frames) {
    const start = await browser.evaluate('tarnel.frames');
    await browser.send('Input.dispatchKeyEvent', { type: 'keyDown', ...KEYS[name] });
    await browser.wait_for(`tarnel.frames >= ${start + frames}`, 60000);
    await browser.send('Input.dispatchKeyEvent', { type: 'keyUp', ...KEYS[name] });
}

const browser = await launch({ width: 1280, height: 800, timeout: 120000,
    args: ['--disable-renderer-backgrounding', '--disable-background-timer-throttling'] });
try {
    await browser.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 790, deviceScaleFactor: 1, mobile: false });
    await browser.navigate(url);
    await browser.wait_for('window.tarnel && tarnel.state === "running"', 120000);
    await hold(browser, 'd', 290);
    await hold(browser, 's', 70);
    const settled = await browser.evaluate('tarnel.frames');
    await browser.wait_for(`tarnel.frames > ${settled + 60}`, 60000);
    const shot = await browser.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(out, Buffer.from(shot.data, 'base64'));
} finally {
    await browser.close();
}
