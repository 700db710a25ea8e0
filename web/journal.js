// journal.js: files the game flushed, in localStorage until IndexedDB holds them. localStorage is
// written before the call returns and outlives a reload, a navigation and a closed tab; one entry per
// file, its bytes as a string of one character per byte.

export { journal, journal_put, journal_remove, journal_entries, journal_noted, journal_forget };

const JOURNAL = 'tarnel-journal:';

const journal = {
    works: true,         // false once localStorage refused an entry, until it takes one again
    unstored: new Map(), // journalled files IndexedDB does not hold yet, with their latest entry's number
    count: 0,
};

function journal_put(path, bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
    try {
        localStorage.setItem(JOURNAL + path, text);
        journal.works = true;
        return true;
    } catch {
        journal.works = false;
        return false;
    }
}

function journal_remove(path) {
    try {
        localStorage.removeItem(JOURNAL + path);
    } catch { /* gone with the storage */ }
}

// The entries of the files under `folder` (as /data/worlds/W/): each world has its own.
function journal_entries(folder) {
    const entries = [];
    try {
        for (let i = 0; i < localStorage.length; i++) {
            const key = localStorage.key(i);
            if (!key.startsWith(JOURNAL + folder)) continue;
            const text = localStorage.getItem(key);
            const bytes = new Uint8Array(text.length);
            for (let at = 0; at < text.length; at++) bytes[at] = text.charCodeAt(at);
            entries.push({ path: key.slice(JOURNAL.length), bytes });
        }
    } catch { /* no journal without storage */ }
    return entries;
}

function journal_forget(folder) {
    for (const { path } of journal_entries(folder)) journal_remove(path);
}

// A journalled file's newest entry: IndexedDB holds the file once a store that began after it ends.
function journal_noted(path) {
    journal.unstored.set(path, ++journal.count);
}
