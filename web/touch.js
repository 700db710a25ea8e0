// touch.js: the page's controls beside the keyboard. On a touch screen: a walk pad, an action pad and
// the three modes below the frame (over its bottom corners on a short screen), which the game reads as
// one gamepad more (front/pads_web.cpp reads tarnel_touch.take()); and a line saying which controls
// the page found. Nothing of it shows on a device without touch.
'use strict';

(() => {
    // The bits the game reads: the browser's standard buttons, then the right stick's four sides.
    const WALK = { up: 12, down: 13, left: 14, right: 15 };
    const ACT = { up: 17, down: 18, left: 19, right: 20 };
    const MODES = [['Interact', 0], ['Attack', 1], ['Steal', 2]];  // A, B, X
    const ARROWS = { up: '▲', down: '▼', left: '◀', right: '▶' };

    let held = 0;     // the bits of the buttons touched now
    let latched = 0;  // the bits touched since the game last read them, so that a short tap is seen
    const touches = new Map();  // touch identifier -> the button it holds, or null
    let shown = false;

    window.tarnel_touch = {
        take() {
            const bits = held | latched;
            latched = 0;
            return bits;
        },
    };

    const style = document.createElement('style');
    style.textContent = `
      #touch-pads { display: none; }
      html.touch, html.touch body { touch-action: none; overscroll-behavior: none; user-select: none;
                                    -webkit-user-select: none; -webkit-touch-callout: none; }
      html.touch #touch-pads { --cell: min(48px, 11vw); display: flex; justify-content: space-between;
                               align-items: center; gap: 6px; padding: 8px; max-width: 1280px;
                               box-sizing: border-box; }
      .touch-pad { display: grid; grid-template: repeat(3, var(--cell)) / repeat(3, var(--cell)); gap: 4px; }
      .touch-pad button, .touch-modes button { font: 18px sans-serif; color: #ddd; background: #333;
                               border: 1px solid #666; border-radius: 8px; padding: 0; margin: 0;
                               touch-action: none; }
      .touch-pad .up { grid-area: 1 / 2; } .touch-pad .left { grid-area: 2 / 1; }
      .touch-pad .right { grid-area: 2 / 3; } .touch-pad .down { grid-area: 3 / 2; }
      .touch-pad .name { grid-area: 2 / 2; align-self: center; text-align: center; font-size: 12px; color: #999; }
      .touch-act button { background: #533; border-color: #955; border-radius: 50%; }
      .touch-modes { display: flex; flex-direction: column; gap: 6px; }
      .touch-modes button { font-size: 13px; width: 76px; height: calc(var(--cell) * 0.8); }
      #touch-pads button.held { background: #777; }
      /* A screen too short for the pads below the frame keeps the whole frame and the bar in sight,
         and lays the pads over the frame's bottom corners (or beside it), the modes by the action pad. */
      html.touch-over #canvas { width: min(1280px, 100vw, calc((100vh - 5.5em) * 16 / 9)); }
      html.touch-over #touch-pads { --cell: min(44px, 11vw, 11vh); position: absolute; left: 0;
                                    top: var(--pads-top); width: var(--pads-width); max-width: none;
                                    pointer-events: none; opacity: 0.8; }
      html.touch-over #touch-pads > * { pointer-events: auto; }
      html.touch-over .touch-modes { margin-left: auto; }
      #controls-found { color: #aaa; }`;
    document.head.appendChild(style);

    function pad(kind, name, bits) {
        const box = document.createElement('div');
        box.className = `touch-pad touch-${kind}`;
        for (const [side, bit] of Object.entries(bits)) {
            const button = document.createElement('button');
            button.type = 'button';
            button.className = side;
            button.dataset.bit = bit;
            button.dataset.kind = kind;
            button.textContent = ARROWS[side];
            button.setAttribute('aria-label', `${name} ${side}`);
            box.appendChild(button);
        }
        const label = document.createElement('span');
        label.className = 'name';
        label.textContent = name;
        box.appendChild(label);
        return box;
    }

    const pads = document.createElement('div');
    pads.id = 'touch-pads';
    const modes = document.createElement('div');
    modes.className = 'touch-modes';
    for (const [name, bit] of MODES) {
        const button = document.createElement('button');
        button.type = 'button';
        button.dataset.bit = bit;
        button.dataset.kind = 'mode';
        button.textContent = `${bit + 1} ${name}`;
        modes.appendChild(button);
    }
    pads.append(pad('walk', 'walk', WALK), modes, pad('act', 'act', ACT));
    const canvas = document.getElementById('canvas');
    canvas.after(pads);

    const found = document.createElement('span');
    found.id = 'controls-found';
    document.getElementById('bar').appendChild(found);

    // The pad's button under a touch, or null.
    function button_at(touch) {
        const element = document.elementFromPoint(touch.clientX, touch.clientY);
        const button = element && element.closest('[data-bit]');
        return button && pads.contains(button) ? button : null;
    }

    function refresh() {
        held = 0;
        for (const button of touches.values()) if (button) held |= 1 << Number(button.dataset.bit);
        for (const button of pads.querySelectorAll('[data-bit]')) {
            button.classList.toggle('held', (held & (1 << Number(button.dataset.bit))) !== 0);
        }
    }

    function hold(id, button) {
        touches.set(id, button);
        if (button) latched |= 1 << Number(button.dataset.bit);
    }

    pads.addEventListener('touchstart', event => {
        event.preventDefault();
        for (const touch of event.changedTouches) hold(touch.identifier, button_at(touch));
        refresh();
    }, { passive: false });
    // A finger slid along the walk pad walks the new way; the action pad and the modes keep their first.
    pads.addEventListener('touchmove', event => {
        event.preventDefault();
        for (const touch of event.changedTouches) {
            const before = touches.get(touch.identifier);
            const now = button_at(touch);
            if (before && before.dataset.kind === 'walk' && now !== before &&
                (!now || now.dataset.kind === 'walk')) hold(touch.identifier, now);
        }
        refresh();
    }, { passive: false });
    for (const type of ['touchend', 'touchcancel']) {
        pads.addEventListener(type, event => {
            event.preventDefault();
            for (const touch of event.changedTouches) touches.delete(touch.identifier);
            refresh();
        }, { passive: false });
    }

    // No long-press menu, text selection or pinch over the game while playing.
    for (const type of ['contextmenu', 'selectstart', 'gesturestart']) {
        document.addEventListener(type, event => { if (shown) event.preventDefault(); }, { passive: false });
    }
    document.addEventListener('touchmove', event => { if (shown) event.preventDefault(); }, { passive: false });

    function say_found() {
        const pads_now = [...(navigator.getGamepads ? navigator.getGamepads() : [])].filter(Boolean);
        const standard = pads_now.filter(gamepad => gamepad.mapping === 'standard');
        const parts = [];
        if (standard.length === 1) parts.push('Gamepad connected');
        else if (standard.length > 1) parts.push(`${standard.length} gamepads connected`);
        else if (pads_now.length > 0) {
            parts.push('A gamepad is connected, but not in the standard layout: it is not used');
        }
        if (shown) parts.push('Touch controls');
        const text = parts.join(' · ');
        if (found.textContent !== text) found.textContent = text;
        found.title = standard.map(gamepad => gamepad.id).join('\n');
    }

    // Below the frame when the page then fits the screen, else over the frame's bottom corners: the
    // page cannot be scrolled while playing.
    function lay_out() {
        if (!shown) return;
        const root = document.documentElement;
        root.classList.remove('touch-over');
        // The log's full height counted in, so that its lines to come do not push the page off the screen.
        const log = document.getElementById('log');
        const log_room = parseFloat(getComputedStyle(log).maxHeight) || 0;
        const bottom = document.getElementById('bar').getBoundingClientRect().bottom + window.scrollY + log_room;
        if (bottom <= window.innerHeight) return;
        root.classList.add('touch-over');
        const frame = canvas.getBoundingClientRect();
        // As wide as the screen: where the frame leaves room on its right, the action pad goes there.
        root.style.setProperty('--pads-width', `${root.clientWidth}px`);
        root.style.setProperty('--pads-top', `${frame.bottom + window.scrollY - pads.offsetHeight}px`);
    }

    function show() {
        if (shown) return;
        shown = true;
        document.documentElement.classList.add('touch');
        lay_out();
        say_found();
    }

    // A phone or a tablet shows the pads at once; a screen that also has a mouse, at its first touch.
    if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) show();
    window.addEventListener('touchstart', show, { capture: true, passive: true });
    window.addEventListener('resize', lay_out);
    window.addEventListener('gamepadconnected', say_found);
    window.addEventListener('gamepaddisconnected', say_found);
    // Some browsers tell of a pad only by listing it.
    setInterval(say_found, 500);
    say_found();
})();
