// page_picture.mjs: a screenshot of a page at a given address, once its map's tiles are in, for the
// README's picture of the zoomable map. Run as: node page_picture.mjs URL OUT.png
import { launch } from './chromium.mjs';

const [url, out] = process.argv.slice(2);
const browser = await launch({ width: 960, height: 600 });
try {
    await browser.navigate(url);
    await browser.evaluate('void window.tarnel_map.grid.addTo(window.tarnel_map.map)');
    await browser.wait_for('!window.tarnel_map.terrain.isLoading() && !window.tarnel_map.grid.isLoading()', 60000);
    // The read-out as a pointer over the start would show it.
    const point = await browser.evaluate(`(() => {
        const box = document.getElementById('map').getBoundingClientRect();
        const p = window.tarnel_map.map.latLngToContainerPoint(L.latLng(0.5, 0.5));
        return { x: box.left + p.x, y: box.top + p.y };
    })()`);
    await browser.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: point.x, y: point.y });
    await browser.wait_for("!document.getElementById('readout').textContent.includes('…') && " +
                           "document.getElementById('readout').textContent.startsWith('tile')", 60000);
    await browser.screenshot(out);
} finally {
    await browser.close();
}
