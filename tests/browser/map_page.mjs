// map_page.mjs: the zoomable map as a person opens it, from file:// in headless chromium: it loads
// with no error, each tile image lies where its game tiles are, the address moves the map and follows
// it, the read-out names the tile, chunk and biome under the pointer, and the biome and grid layers
// show. Run as: node map_page.mjs TARNEL_MAP BIOME_AT ATLAS SCREENSHOT.png
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch } from './chromium.mjs';

const [tarnel_map, biome_at, atlas, screenshot] = process.argv.slice(2);
const SEED = '10172020';
const WAIT_MS = 60000;
const failures = [];

function check(condition, what) {
    if (!condition) failures.push(what);
    console.log((condition ? 'ok: ' : 'FAILED: ') + what);
}

const work = mkdtempSync(join(tmpdir(), 'tarnel-map-page-'));
const browser = await launch({ width: 1000, height: 700 });
try {
    mkdirSync(join(work, 'world'));
    const output = join(work, 'map');
    execFileSync(tarnel_map, ['--tiles', output, '--from', '-3,-2', '--to', '2,1', '--world', join(work, 'world'),
                              '--atlas', atlas, '--seed', SEED], { stdio: ['ignore', 'ignore', 'inherit'] });
    const page = pathToFileURL(join(output, 'index.html')).href;

    // Every tile image of a layer in view, loaded, where the game tiles it covers are on the screen.
    const tiles_in_place = layer => `(() => {
        const { map } = window.tarnel_map;
        const images = [...document.querySelectorAll('img.leaflet-tile-loaded')]
            .filter(image => image.src.includes('/${layer}/'));
        if (images.length === 0 || window.tarnel_map.${layer === 'tiles' ? 'terrain' : 'biomes'}.isLoading()) return false;
        const box = document.getElementById('map').getBoundingClientRect();
        const misplaced = images.filter(image => {
            const [z, x, y] = image.src.match(/(-?\\d+)\\/(-?\\d+)\\/(-?\\d+)\\.png$/).slice(1).map(Number);
            // A tile of zoom z holds 256 / 2^z game tiles on a side; shown at the map's zoom.
            const side = 256 / Math.pow(2, z);
            const corner = map.latLngToContainerPoint(L.latLng(y * side, x * side));
            const rect = image.getBoundingClientRect();
            return Math.abs(rect.left - box.left - corner.x) > 1 || Math.abs(rect.top - box.top - corner.y) > 1 ||
                   Math.abs(rect.width - side * Math.pow(2, map.getZoom())) > 1;
        });
        return misplaced.length === 0 ? images.length : 'misplaced: ' + misplaced.map(i => i.src).join(' ');
    })()`;
    // The image under the screen point of game tile (x, y).
    const image_at = (x, y) => `(() => {
        const { map } = window.tarnel_map;
        const box = document.getElementById('map').getBoundingClientRect();
        const point = map.latLngToContainerPoint(L.latLng(${y} + 0.5, ${x} + 0.5));
        const x = box.left + point.x, y = box.top + point.y;
        // Tiles take no pointer events, so they are found by their boxes. A level of before may still
        // be there under the current one, whose container Leaflet puts on top.
        const level = image => Number(image.closest('.leaflet-tile-container').style.zIndex);
        const found = [...document.querySelectorAll('img.leaflet-tile-loaded')].filter(image => {
            const r = image.getBoundingClientRect();
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        }).sort((a, b) => level(a) - level(b)).pop();
        return found ? found.src.replace(/^.*\\/map\\//, '') : null;
    })()`;

    await browser.navigate(page + '#x=10&y=-20&zoom=3');
    const placed = await browser.wait_for(tiles_in_place('tiles'), WAIT_MS);
    check(typeof placed === 'number', `terrain tiles loaded and in place (${placed})`);
    // At zoom 3 a tile is one chunk: game tile (10, -20) lies in chunk (0, -1).
    check(await browser.evaluate(image_at(10, -20)) === 'tiles/3/0/-1.png', 'tile (10, -20) shows tiles/3/0/-1.png');
    check(await browser.evaluate(image_at(-40, 10)) === 'tiles/3/-2/0.png', 'tile (-40, 10) shows tiles/3/-2/0.png');

    // The address moves the map.
    await browser.evaluate("location.hash = '#x=-40&y=20&zoom=2'");
    await browser.wait_for(`(() => { const m = window.tarnel_map.map, c = m.getCenter();
        return m.getZoom() === 2 && Math.abs(c.lng + 40) < 1 && Math.abs(c.lat - 20) < 1; })()`, WAIT_MS);
    await browser.wait_for(tiles_in_place('tiles'), WAIT_MS);
    check(await browser.evaluate(image_at(-40, 20)) === 'tiles/2/-1/0.png', 'the address #x=-40&y=20&zoom=2 shows tiles/2/-1/0.png');
    // And follows it: a link to a spot.
    await browser.evaluate('void window.tarnel_map.map.setView(L.latLng(-9, 13), 4, { animate: false })');
    const address = await browser.wait_for(`location.hash === '#x=13&y=-9&zoom=4' && location.hash`, WAIT_MS);
    check(address === '#x=13&y=-9&zoom=4', 'the address follows the map: ' + address);
    await browser.wait_for(tiles_in_place('tiles'), WAIT_MS);

    // The read-out under the pointer: tile (5, -3) is in chunk (0, -1).
    const expected_biome = execFileSync(biome_at, ['5', '-3', SEED]).toString().trim();
    const point = await browser.evaluate(`(() => {
        const box = document.getElementById('map').getBoundingClientRect();
        const p = window.tarnel_map.map.latLngToContainerPoint(L.latLng(-3 + 0.5, 5 + 0.5));
        return { x: box.left + p.x, y: box.top + p.y };
    })()`);
    await browser.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: point.x, y: point.y });
    const readout = await browser.wait_for(
        `document.getElementById('readout').textContent.includes('${expected_biome}') &&
         document.getElementById('readout').textContent`, WAIT_MS);
    check(readout === `tile 5, -3   chunk 0, -1   ${expected_biome}`, 'the read-out: ' + readout);
    await browser.screenshot(screenshot.replace(/\.png$/, '-terrain.png'));

    // The biome layer and the chunk grid, at a zoom where a biome tile is enlarged.
    await browser.evaluate(`(() => { const t = window.tarnel_map;
        t.map.removeLayer(t.terrain); t.biomes.addTo(t.map); t.grid.addTo(t.map);
        t.map.setView(L.latLng(-10, -10), 1, { animate: false }); })()`);
    const biomes_placed = await browser.wait_for(tiles_in_place('biomes'), WAIT_MS);
    check(typeof biomes_placed === 'number', `biome tiles loaded and in place (${biomes_placed})`);
    check(await browser.evaluate(image_at(10, -20)) === 'biomes/0/0/-1.png', 'tile (10, -20) shows biomes/0/0/-1.png');
    const grid_tiles = await browser.wait_for(
        `!window.tarnel_map.grid.isLoading() && document.querySelectorAll('canvas.leaflet-tile').length`, WAIT_MS);
    check(grid_tiles > 0, `chunk grid tiles drawn (${grid_tiles})`);
    await browser.screenshot(screenshot);

    check(browser.errors().length === 0, 'no error in the page: ' + JSON.stringify(browser.errors()));
} catch (error) {
    failures.push(error.message);
    console.log('FAILED: ' + error.message);
} finally {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
}
process.exit(failures.length === 0 ? 0 : 1);
