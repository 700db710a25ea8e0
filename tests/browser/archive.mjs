// archive.mjs: the page's tar archives (web/archive.js) under Node against GNU tar: an archive written
// in parts, however the parts are cut, is the one archive tar reads back to the same files, and the
// page reads back what it wrote and what tar writes in each of its formats.
// Usage: node archive.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The page's module as the browser takes it: Node before 20 reads a .js file outside a package of
// modules as CommonJS, so it is imported from its text.
const archive_source = readFileSync(fileURLToPath(new URL('../../web/archive.js', import.meta.url)), 'utf8');
const { archive_writer, read_archive } = await import(`data:text/javascript,${encodeURIComponent(archive_source)}`);

const FOLDER = 'data/worlds/test_world/chunks/';
const FILE_SIZE = 1000;  // not a multiple of 512, so that every member is padded
// The game's names, as a stand-in: 0 no chunk's, 1 one the game reads, 2 shaped like one only.
const naming = {
    folder_name: 'chunks',
    file_size: FILE_SIZE,
    example: '0_-1.chunk',
    kind: name => (!/^-?[0-9]+_-?[0-9]+\.chunk$/.test(name) ? 0 : /^(0|-?[1-9][0-9]*)_(0|-?[1-9][0-9]*)\.chunk$/.test(name) ? 1 : 2),
};

let failures = 0;
function check(what, holds, detail = '') {
    if (holds) return;
    failures++;
    console.error(`FAIL: ${what}${detail ? `: ${detail}` : ''}`);
}

function file_of(seed) {
    const bytes = new Uint8Array(FILE_SIZE);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (seed * 31 + i * 7) & 0xff;
    return bytes;
}

const files = ['-1_0.chunk', '0_-1.chunk', '0_0.chunk', '12_-7.chunk', '3_3.chunk'].map((name, i) => ({ name, bytes: file_of(i + 1) }));

// The archive of `files` written by archive_writer with the files cut into parts of `per_part`.
function written(per_part) {
    const writer = archive_writer(FOLDER, 1700000000);
    const parts = [...writer.folders()];
    for (let at = 0; at < files.length; at += per_part) {
        for (const { name, bytes } of files.slice(at, at + per_part)) parts.push(...writer.file(name, bytes));
    }
    parts.push(...writer.end());
    return Buffer.concat(parts);
}

const work = mkdtempSync(join(tmpdir(), 'tarnel-archive-'));
try {
    // However the parts are cut, the bytes are the same, and tar reads them to the same files.
    const whole = written(files.length);
    for (const per_part of [1, 2, files.length]) {
        const archive = written(per_part);
        check(`an archive in parts of ${per_part} is the archive in one`, Buffer.compare(archive, whole) === 0);
        const into = join(work, `parts-${per_part}`);
        mkdirSync(into);
        writeFileSync(`${into}.tar`, archive);
        execFileSync('tar', ['-xf', `${into}.tar`, '-C', into]);
        const listed = readdirSync(join(into, FOLDER)).sort();
        check(`tar finds the files of an archive in parts of ${per_part}`,
              JSON.stringify(listed) === JSON.stringify(files.map(file => file.name).sort()), listed.join(' '));
        for (const { name, bytes } of files) {
            check(`tar reads ${name} back from parts of ${per_part}`, Buffer.compare(readFileSync(join(into, FOLDER, name)), bytes) === 0);
        }
        const members = execFileSync('tar', ['-tf', `${into}.tar`]).toString().trim().split('\n');
        check('the folders come first, each once, then the files in order',
              JSON.stringify(members) === JSON.stringify(['data/', 'data/worlds/', 'data/worlds/test_world/', FOLDER,
                                                          ...files.map(file => FOLDER + file.name)]), members.join(' '));
    }

    // What the page reads: its own archive, and tar's in each format, a long path and all.
    const long_folder = `${'deep/'.repeat(30)}chunks`;
    const source = join(work, 'source');
    mkdirSync(join(source, long_folder), { recursive: true });
    for (const { name, bytes } of files) writeFileSync(join(source, long_folder, name), bytes);
    writeFileSync(join(source, long_folder, 'notes.txt'), 'not a chunk');
    const cases = [['the page\'s own', whole]];
    for (const format of ['gnu', 'ustar', 'posix']) {
        const path = join(work, `${format}.tar`);
        execFileSync('tar', [`--format=${format}`, '-cf', path, '-C', source, long_folder]);
        cases.push([`tar's ${format}`, readFileSync(path)]);
    }
    for (const [which, archive] of cases) {
        let found = [];
        try {
            found = read_archive(new Uint8Array(archive), naming);
        } catch (error) {
            check(`${which} archive is read`, false, error.message);
            continue;
        }
        found.sort((a, b) => (a.name < b.name ? -1 : 1));
        check(`${which} archive gives the chunk files and nothing else`,
              JSON.stringify(found.map(file => file.name)) === JSON.stringify(files.map(file => file.name).sort()),
              found.map(file => file.name).join(' '));
        for (const file of found) {
            const original = files.find(({ name }) => name === file.name);
            check(`${which} archive gives ${file.name}'s bytes`, original && Buffer.compare(Buffer.from(file.bytes), original.bytes) === 0);
        }
    }

    // Names decide what is passed over and what is refused.
    const one = (folder, name, bytes) => {
        const writer = archive_writer(folder, 1700000000);
        return new Uint8Array(Buffer.concat([...writer.file(name, bytes), ...writer.end()]));
    };
    const refusals = [
        ['a chunk name the game never writes', one(FOLDER, '00_1.chunk', file_of(1)), 'is not named as the game names a chunk file (as 0_-1.chunk)'],
        ['a chunk file of the wrong size', one(FOLDER, '0_1.chunk', file_of(1).subarray(0, 999)), `has 999 bytes, not the ${FILE_SIZE} of a chunk file`],
        ['a chunk\'s name outside a chunk folder', one('data/worlds/test_world/other/', '0_1.chunk', file_of(1)), 'it holds no chunk files'],
        ['a chunk folder\'s name as a part of another', one('data/worlds/test_world/mychunks/', '0_1.chunk', file_of(1)), 'it holds no chunk files'],
    ];
    for (const [what, archive, words] of refusals) {
        let said = '';
        try {
            read_archive(archive, naming);
        } catch (error) {
            said = error.message;
        }
        check(`${what} is refused in words that name it`, said.includes(words), said || 'it was read');
    }
} finally {
    rmSync(work, { recursive: true, force: true });
}
if (failures > 0) process.exit(1);
console.log('archive: written in parts as in one, read back by tar and by the page');
