// from_file.js: the page opened as a file says how to serve it instead: a browser loads no module
// script from file://, so this one is a plain script.
'use strict';

if (location.protocol === 'file:') {
    const text = 'The game cannot run from a file: run ./scripts/web.sh and open the address it prints.';
    window.tarnel = { state: 'failed', message: text };
    const status_line = document.getElementById('status');
    status_line.textContent = text;
    status_line.classList.add('problem');
    console.error(text);
}
