// touch.js: the page's controls beside the keyboard. On a touch screen: a walk pad, an action pad and
// the three modes, below the frame, or over its bottom corners where below they would cost the view a
// step of its zoom (layout.js places them), which the game reads as one gamepad more (front/pads_web.cpp reads
// tarnel_touch.take()); and a line saying which controls the page found. The walk pad is one surface:
// the finger's direction from its centre walks one of eight ways. Nothing of it shows on a device
// without touch.
'use strict';

(() => {
    // The bits the game reads: the browser's standard buttons, then the right stick's four sides.
    const WALK = { up: 12, down: 13, left: 14, right: 15 };
    const ACT = { up: 17, down: 18, left: 19, right: 20 };
    const MODES = [['Interact', 0], ['Attack', 1], ['Steal', 2]];  // A, B, X
    const ARROWS = { up: '▲', down: '▼', left: '◀', right: '▶' };
    // The eight sectors of 45° round the walk pad's centre, from the right going clockwise on the screen.
    const SECTORS = [['right'], ['right', 'down'], ['down'], ['down', 'left'], ['left'], ['left', 'up'], ['up'],
                     ['up', 'right']];
    const DEAD_CENTRE = 0.15;  // of the pad's width: a finger resting on the centre walks nowhere

    let held = 0;     // the bits of the buttons touched now
    let latched = 0;  // the bits touched since the game last read them, so that a short tap is seen
    const touches = new Map();  // touch identifier -> {kind, bits} of what it holds (kind null: nothing)
    let shown = false;

    window.tarnel_touch = {
        away: false,  // the page is in the background: the game lets go of its gamepads too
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
      html.touch #touch-pads { --cell: 48px; display: flex; flex-wrap: wrap; justify-content: space-between;
                               align-items: center; gap: 6px; padding: 8px; box-sizing: border-box; flex: none; }
      .touch-pad { display: grid; grid-template: repeat(3, var(--cell)) / repeat(3, var(--cell)); gap: 4px; }
      .touch-walk { background: #2a2a2a; border: 1px solid #666; border-radius: 50%; touch-action: none; }
      .touch-walk span { align-self: center; justify-self: center; color: #999; font: 18px sans-serif; }
      .touch-walk span.held { color: #fff; }
      .touch-pad button, .touch-modes button { font: 18px sans-serif; color: #ddd; background: #333;
                               border: 1px solid #666; border-radius: 8px; padding: 0; margin: 0;
                               touch-action: none; }
      .touch-pad .up { grid-area: 1 / 2; } .touch-pad .left { grid-area: 2 / 1; }
      .touch-pad .right { grid-area: 2 / 3; } .touch-pad .down { grid-area: 3 / 2; }
      .touch-pad .name { grid-area: 2 / 2; align-self: center; text-align: center; font-size: 12px; color: #999; }
      .touch-act button { background: #533; border-color: #955; border-radius: 50%; }
      .touch-modes { display: flex; flex-direction: column; gap: 6px; }
      .touch-modes button { font-size: 13px; min-width: 76px; height: var(--cell); }
      /* Below the frame, the modes make a row of their own under the two pads. */
      html.touch:not(.touch-over) .touch-modes { order: 1; flex-direction: row; flex-basis: 100%; }
      html.touch:not(.touch-over) .touch-modes button { flex: 1; }
      #touch-pads button.held { background: #777; }
      /* Over the frame's bottom corners, the modes by the action pad, the player in the middle left clear. */
      html.touch-over #touch-pads { position: absolute; left: 0; top: var(--pads-top); width: 100%;
                                    flex-wrap: nowrap; pointer-events: none; opacity: 0.8; z-index: 2; }
      html.touch-over #touch-pads > * { pointer-events: auto; }
      html.touch-over .touch-modes { margin-left: auto; }
      #controls-found { color: #aaa; }`;
    document.head.appendChild(style);

    // The action pad: one button per side. The walk pad: one surface, its arrows only drawn on it.
    function pad(kind, name, bits) {
        const box = document.createElement('div');
        box.className = `touch-pad touch-${kind}`;
        for (const [side, bit] of Object.entries(bits)) {
            const arrow = document.createElement(kind === 'walk' ? 'span' : 'button');
            if (kind !== 'walk') {
                arrow.type = 'button';
                arrow.dataset.bit = bit;
                arrow.dataset.kind = kind;
                arrow.setAttribute('aria-label', `${name} ${side}`);
            }
            arrow.className = side;
            arrow.dataset.side = side;
            arrow.textContent = ARROWS[side];
            box.appendChild(arrow);
        }
        const label = document.createElement('span');
        label.className = 'name';
        label.textContent = name;
        box.appendChild(label);
        if (kind === 'walk') {
            box.dataset.kind = 'walk';
            box.setAttribute('aria-label', name);
        }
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
    const walk_pad = pad('walk', 'walk', WALK);
    pads.append(walk_pad, modes, pad('act', 'act', ACT));
    const canvas = document.getElementById('canvas');
    canvas.after(pads);

    const found = document.createElement('span');
    found.id = 'controls-found';
    document.getElementById('bar').appendChild(found);

    // The walk bits of a point on the walk pad: one of eight ways by its direction from the centre,
    // none at the centre or off the pad.
    function walk_bits(touch) {
        const box = walk_pad.getBoundingClientRect();
        const x = touch.clientX - (box.left + box.width / 2), y = touch.clientY - (box.top + box.height / 2);
        const outside = Math.abs(x) > box.width / 2 || Math.abs(y) > box.height / 2;
        if (outside || Math.hypot(x, y) < DEAD_CENTRE * box.width) return 0;
        const sector = (Math.round(Math.atan2(y, x) / (Math.PI / 4)) + 8) % 8;
        return SECTORS[sector].reduce((bits, side) => bits | 1 << WALK[side], 0);
    }

    // What a touch at this point holds: the walk pad's ways, or the one button under it.
    function held_at(touch) {
        const element = document.elementFromPoint(touch.clientX, touch.clientY);
        const target = element && element.closest('[data-kind]');
        if (!target || !pads.contains(target)) return { kind: null, bits: 0 };
        if (target.dataset.kind === 'walk') return { kind: 'walk', bits: walk_bits(touch) };
        return { kind: target.dataset.kind, bits: 1 << Number(target.dataset.bit) };
    }

    function refresh() {
        held = 0;
        for (const hold of touches.values()) held |= hold.bits;
        for (const button of pads.querySelectorAll('button[data-bit]')) {
            button.classList.toggle('held', (held & (1 << Number(button.dataset.bit))) !== 0);
        }
        for (const arrow of walk_pad.querySelectorAll('[data-side]')) {
            arrow.classList.toggle('held', (held & (1 << WALK[arrow.dataset.side])) !== 0);
        }
    }

    function hold(id, what) {
        touches.set(id, what);
        latched |= what.bits;
    }

    pads.addEventListener('touchstart', event => {
        event.preventDefault();
        for (const touch of event.changedTouches) hold(touch.identifier, held_at(touch));
        refresh();
    }, { passive: false });
    // A finger rolled over the walk pad turns the walk; one that leaves it stops walking, and one that
    // comes onto the action pad acts there. A finger on the action pad or the modes keeps its first.
    window.addEventListener('touchmove', event => {
        for (const touch of event.changedTouches) {
            const before = touches.get(touch.identifier);
            if (!before) continue;
            if (before.kind === 'act' || before.kind === 'mode') continue;
            const now = held_at(touch);
            const kept = now.kind === 'walk' || now.kind === 'act' ? now : { kind: null, bits: 0 };
            if (kept.kind !== before.kind || kept.bits !== before.bits) hold(touch.identifier, kept);
        }
        refresh();
    }, { passive: false });
    for (const type of ['touchend', 'touchcancel']) {
        window.addEventListener(type, event => {
            for (const touch of event.changedTouches) touches.delete(touch.identifier);
            refresh();
        }, { passive: false });
    }

    // Nothing is held while the page is in the background: a finger lifted there is never heard.
    function let_go() {
        window.tarnel_touch.away = true;
        touches.clear();
        latched = 0;
        refresh();
    }
    window.addEventListener('blur', let_go);
    window.addEventListener('pagehide', let_go);
    window.addEventListener('focus', () => { window.tarnel_touch.away = false; });
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') let_go();
        else if (document.hasFocus()) window.tarnel_touch.away = false;
    });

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
        } else {
            // Browsers show a pad to a page only once one of its buttons has been pressed.
            parts.push('Press a button on your gamepad to use it');
        }
        if (shown) parts.push('Touch controls');
        const text = parts.join(' · ');
        if (found.textContent !== text) found.textContent = text;
        found.title = standard.map(gamepad => gamepad.id).join('\n');
    }

    function show() {
        if (shown) return;
        shown = true;
        document.documentElement.classList.add('touch');
        if (window.tarnel_layout) window.tarnel_layout();
        say_found();
    }

    // A phone or a tablet shows the pads at once; a screen that also has a mouse, at its first touch.
    if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) show();
    window.addEventListener('touchstart', show, { capture: true, passive: true });
    if (window.ResizeObserver) new ResizeObserver(() => window.tarnel_layout && window.tarnel_layout()).observe(pads);
    window.addEventListener('gamepadconnected', say_found);
    window.addEventListener('gamepaddisconnected', say_found);
    // Some browsers tell of a pad only by listing it.
    setInterval(say_found, 500);
    say_found();
})();
