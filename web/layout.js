// layout.js: the frame's size and place in the page. The frame takes all the room the bar, the log
// and the touch pads leave, in whole device pixels, so that every art pixel is a square of whole
// device pixels; the game (tarnel_set_screen) scales its view to it. Where the touch pads, or the bar
// and the log, below the frame would cost the view a step of its zoom, they lie over its bottom
// instead. Laid out again whenever anything in the page changes size.
'use strict';

(() => {
    const MIN_TEXT_CSS = 12;  // the overlay's smallest text, in CSS pixels
    const root = document.documentElement;
    const canvas = document.getElementById('canvas');
    const bar = document.getElementById('bar');
    const log = document.getElementById('log');

    // The game's zoom for a frame of this many device pixels; 0 until the game can say.
    const zoom = (width, height) => window.Module && Module.tarnel_screen_ready ? Module._tarnel_view_zoom(width, height) : 0;
    let told = '';  // the size last given to the game

    function lay_out() {
        const dpr = window.devicePixelRatio || 1;
        const device = css => Math.floor(css * dpr);
        const pads = document.getElementById('touch-pads');
        const touch = Boolean(pads && root.classList.contains('touch'));
        const width = root.clientWidth, height = window.innerHeight;
        const chrome = bar.offsetHeight + log.offsetHeight;
        const zoom_of = room => zoom(device(width), device(Math.max(1, room)));
        // The pads below the frame, unless they cost the view a whole zoom step there: then over its
        // bottom corners. Their height differs between the two.
        let pads_over = false;
        if (touch) {
            root.classList.remove('touch-over');
            const below = zoom_of(height - chrome - pads.offsetHeight);
            root.classList.add('touch-over');
            pads_over = zoom_of(height - chrome) > below;
            root.classList.toggle('touch-over', pads_over);
        }
        const room = height - (touch && !pads_over ? pads.offsetHeight : 0);
        const over = zoom_of(room) > zoom_of(room - chrome);
        root.classList.toggle('chrome-over', over);
        const frame_width = device(width), frame_height = device(Math.max(1, over ? room : room - chrome));
        canvas.style.width = `${frame_width / dpr}px`;
        canvas.style.height = `${frame_height / dpr}px`;
        if (pads_over) {
            // Over the frame's bottom corners, and above the bar when the bar lies on the frame.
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
    // A change of density (a window moved to another display, a zoom) changes no CSS size.
    function on_density_change() {
        matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
            soon();
            on_density_change();
        }, { once: true });
    }
    on_density_change();
    lay_out();
})();
