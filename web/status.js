// status.js: what the page says: its state for the tests and the curious (window.tarnel), the status
// line, and the game's lines in the log, a line held back while a save before it is not yet stored.

export { tarnel, say, fail, play_unkept, playing_text, game_line, release_lines };

// What the tests and the curious read: the state, the store's progress, the frames and their cost.
const tarnel = {
    state: 'starting',  // starting, waiting (for another tab), running, loading, failed
    message: '',
    changes: 0,         // changes made to the world's files so far
    stored: 0,          // how many of them IndexedDB holds
    frames: 0,
    first_frame_ms: null,  // from the start of the page's navigation
    frame_cpu_ms: [],      // the last frames' time in the game's frame procedure
    frame_end_ms: [],      // and when each of them ended
    frame_tile: [],        // and the player's tile after each
    journal: 0,         // files the journal holds that IndexedDB does not yet
    keeping: true,      // false: storage is blocked or unreadable, and the world ends with the page
    persisted: null,    // what the browser answered when asked to keep the world for good
    quota: null,        // the bytes it lets the page store, as it says
};
window.tarnel = tarnel;

const status_line = document.getElementById('status');
const log = document.getElementById('log');

function say(text, problem = false) {
    tarnel.message = text;
    status_line.textContent = text;
    status_line.classList.toggle('problem', problem);
}

function log_line(text) {
    log.textContent += `${text}\n`;
    log.scrollTop = log.scrollHeight;
}

function fail(text) {
    tarnel.state = 'failed';
    say(text, true);
    console.error(text);
}

// Storage is blocked or unreadable: the game plays on a world of its own that nothing stores.
function play_unkept(text) {
    tarnel.keeping = false;
    say(text, true);
    console.error(text);
}

function megabytes(bytes) {
    return bytes >= 1e9 ? `${(bytes / 1e9).toFixed(1)} GB` : `${Math.round(bytes / 1e6)} MB`;
}

// What the page says while all is well: how long the world lasts here. A browser tells a page
// whether its storage is kept for good and how much it may hold, never whether the window is a
// private one: unless it keeps the world for good, the line says the world may end with the window.
function playing_text() {
    if (!tarnel.keeping) return tarnel.message;
    if (tarnel.persisted === false) {
        const room = tarnel.quota ? ` and gives this page ${megabytes(tarnel.quota)}` : '';
        return `Playing. The browser does not keep this world for good (asked, it said no${room}): ` +
               'it may clear it when short of room, and in a private window the world does not outlive ' +
               'the window. Download world keeps it.';
    }
    return 'Playing. The world is kept in this browser.';
}

// The game's lines, in order. A line printed after a flushed save waits until IndexedDB holds that
// save, a few milliseconds, so that whatever ends the page after it is shown cannot undo it.
const held_lines = [];
function show_line(line, error) {
    if (error) console.error(line);
    else console.log(line);
    if (error || line.startsWith('Collected ') || line.startsWith('New world ')) log_line(line);
}

// `hold`: a flushed save is not stored yet.
function game_line(line, error, hold) {
    if (held_lines.length > 0 || hold) held_lines.push([line, error]);
    else show_line(line, error);
}

function release_lines() {
    for (const [line, error] of held_lines.splice(0)) show_line(line, error);
}
