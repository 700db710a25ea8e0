// layout.js: the frame's size and place in the page. The frame takes all the room the bar, the log
// and the touch pads leave, in whole device pixels, so that every art pixel is a square of whole
// device pixels; the game (tarnel_set_screen) scales its view to it. Where the bar and the log below
// the frame would cost the view a whole scale, they lie over its bottom instead. Laid out again
// whenever anything in the page changes size.
'use strict';

(() => {
    const VIEW_WIDTH = 1280, VIEW_HEIGHT = 720;  // the game's view at scale 1 (core/player.h)
    const MIN_TEXT_CSS = 12;                     // the overlay's smallest text, in CSS pixels
    const root = document.documentElement;
    const canvas = document.getElementById('canvas');
    const bar = document.getElementById('bar');
    const log = document.getElementById('log');

    const view_scale = (width, height) => Math.max(0, Math.min(Math.floor(width / VIEW_WIDTH),
                                                               Math.floor(height / VIEW_HEIGHT)));
    let told = '';  // the size last given to the game

    function lay_out() {
        const dpr = window.devicePixelRatio || 1;
        const device = css => Math.floor(css * dpr);
        const pads = document.getElementById('touch-pads');
        const touch = root.classList.contains('touch') && pads;
        // Pads beside the frame in landscape, over its bottom corners; below it when upright.
        const landscape = window.innerWidth > window.innerHeight;
        root.classList.toggle('touch-over', Boolean(touch && landscape));
        const below = touch && !landscape ? pads.offsetHeight : 0;
        const width = root.clientWidth;
        const height = window.innerHeight - below;
        const chrome = bar.offsetHeight + log.offsetHeight;
        const over = view_scale(device(width), device(height)) > view_scale(device(width), device(height - chrome));
        root.classList.toggle('chrome-over', over);
        const frame_width = device(width), frame_height = device(Math.max(1, over ? height : height - chrome));
        canvas.style.width = `${frame_width / dpr}px`;
        canvas.style.height = `${frame_height / dpr}px`;
        if (touch && landscape) {
            // Over the frame's bottom corners, and over the bar too when the bar lies on the frame.
            const bottom = over ? bar.getBoundingClientRect().top : canvas.getBoundingClientRect().bottom;
            root.style.setProperty('--pads-top', `${bottom + window.scrollY - pads.offsetHeight}px`);
        }
        const size = `${frame_width} ${frame_height} ${Math.ceil(MIN_TEXT_CSS * dpr)}`;
        if (size !== told && window.Module && Module.tarnel_screen_ready) {
            Module._tarnel_set_screen(frame_width, frame_height, Math.ceil(MIN_TEXT_CSS * dpr));
            told = size;
        }
    }

    // One layout a frame at most, however many changes come in it.
    let pending = false;
    function soon() {
        if (pending) return;
        pending = true;
        requestAnimationFrame(() => {
            pending = false;
            lay_out();
        });
    }
    // The status line is one row high: a tap shows all of it, another tap hides it.
    const status = document.getElementById('status');
    status.addEventListener('click', () => status.classList.toggle('open'));

    window.tarnel_layout = soon;
    window.tarnel_layout_now = lay_out;  // for the game, once it can take its size
    const observer = new ResizeObserver(soon);
    for (const element of [root, bar, log]) observer.observe(element);
    window.addEventListener('resize', soon);
    lay_out();
})();
