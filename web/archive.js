// archive.js: the world as a tar archive of its chunk files, laid out as the desktop game keeps them:
// written in parts, a member at a time, and read back with every kind of damage named. Knows nothing of
// the page: the names it must agree on with the game come in `naming`.

export { archive_writer, read_archive };

function octal(value, width) {
    return value.toString(8).padStart(width - 1, '0');
}

function tar_header(path, size, directory, mtime) {
    const header = new Uint8Array(512);
    const put = (text, at) => {
        for (let i = 0; i < text.length; i++) header[at + i] = text.charCodeAt(i);
    };
    put(path, 0);
    put(octal(directory ? 0o755 : 0o644, 8), 100);
    put(octal(0, 8), 108);
    put(octal(0, 8), 116);
    put(octal(size, 12), 124);
    put(octal(mtime, 12), 136);
    put(directory ? '5' : '0', 156);
    put('ustar\u000000', 257);
    put('        ', 148);
    let sum = 0;
    for (const byte of header) sum += byte;
    put(`${octal(sum, 7)}\u0000 `, 148);
    return header;
}

// The parts of an archive of the files in `folder` (as data/worlds/W/chunks/), each handed out as a
// list of byte arrays to be laid end to end: first the folders, then each file, then the end.
function archive_writer(folder, mtime = Math.floor(Date.now() / 1000)) {
    return {
        folders() {
            const parts = [];
            let path = '';
            for (const part of folder.split('/').filter(Boolean)) {
                path += `${part}/`;
                parts.push(tar_header(path, 0, true, mtime));
            }
            return parts;
        },
        // `path` for a file outside the folder.
        file(name, bytes, path = folder + name) {
            const parts = [tar_header(path, bytes.length, false, mtime), bytes];
            const padding = (512 - (bytes.length % 512)) % 512;
            if (padding) parts.push(new Uint8Array(padding));
            return parts;
        },
        end() {
            return [new Uint8Array(1024)];
        },
    };
}

// The text of a header field or a long name, up to its first NUL, however long.
const text_decoder = new TextDecoder();
function text_of(bytes) {
    const end = bytes.indexOf(0);
    return text_decoder.decode(end < 0 ? bytes : bytes.subarray(0, end));
}

// What a file that is no tar archive starts with, and what to say of it.
const NOT_TAR = [
    [[0x1f, 0x8b], 'it is compressed with gzip: unpack it (gunzip) and load the .tar inside'],
    [[0x42, 0x5a, 0x68], 'it is compressed with bzip2: unpack it (bunzip2) and load the .tar inside'],
    [[0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00], 'it is compressed with xz: unpack it (unxz) and load the .tar inside'],
    [[0x28, 0xb5, 0x2f, 0xfd], 'it is compressed with zstd: unpack it (unzstd) and load the .tar inside'],
    [[0x50, 0x4b, 0x03, 0x04], 'it is a zip archive; a world is loaded from a tar archive'],
];

// A number field of a tar header: octal digits between blanks, ended by a NUL or the field's end;
// a blank field is 0. Anything else is null: parseInt would read a prefix of it, or NaN.
function octal_field(field) {
    const text = text_of(field).trim();
    if (text === '') return 0;
    return /^[0-7]+$/.test(text) ? parseInt(text, 8) : null;
}

// The checksum of a header: its bytes summed with the checksum field as blanks, unsigned as POSIX
// says or signed as old tars wrote it.
function checksum_holds(header) {
    const stored = octal_field(header.subarray(148, 156));
    let unsigned = 0;
    let signed = 0;
    for (let i = 0; i < 512; i++) {
        const byte = i >= 148 && i < 156 ? 32 : header[i];
        unsigned += byte;
        signed += byte < 128 ? byte : byte - 256;
    }
    return stored !== null && (stored === unsigned || stored === signed);
}

// The path a POSIX extended header gives the next member ("LENGTH path=VALUE" records), or null.
function pax_path(records) {
    let path = null;
    for (let at = 0; at < records.length;) {
        const length = parseInt(text_decoder.decode(records.subarray(at, at + 20)), 10);
        if (!(length > 0)) break;
        const record = text_decoder.decode(records.subarray(at, at + length));
        const found = /^[0-9]+ path=(.*)\n$/s.exec(record);
        if (found) path = found[1];
        at += length;
    }
    return path;
}

// The chunk files of a tar archive, and if it holds a world's file outside the chunk folder, its bytes
// as their world_file and its folder's name as their world; anything else in it is passed over. A file that is no tar
// archive, a damaged or cut one, and a chunk file the game would not read throw with the reason.
// naming: { folder_name (chunks), world_file (world.txt), file_size, example (a chunk file's name), kind(name): 0 no chunk
// file's name, 1 one the game reads, 2 shaped like one but spelled as the game never names a file }.
function read_archive(bytes, naming) {
    if (bytes.length === 0) throw new Error('it is empty');
    for (const [magic, why] of NOT_TAR) {
        if (bytes.length >= magic.length && magic.every((byte, i) => bytes[i] === byte)) throw new Error(why);
    }
    if (bytes.length < 512) throw new Error(`it has ${bytes.length} bytes, less than one 512-byte block of a tar archive`);
    const files = [];
    let at = 0;
    let long_name = null;
    let ended = false;
    const folder = `${naming.folder_name}/`;
    while (at + 512 <= bytes.length) {
        const header = bytes.subarray(at, at + 512);
        if (header.every(byte => byte === 0)) {
            ended = true;
            break;
        }
        if (!checksum_holds(header)) {
            throw new Error(at === 0 ? 'it is not a tar archive (or its first header is damaged)' : `it is damaged: the header at byte ${at} fails its checksum`);
        }
        const type = String.fromCharCode(header[156] || 48);
        // Only POSIX's ustar keeps a prefix of the path there; GNU's format keeps times.
        const prefix = text_of(header.subarray(257, 263)) === 'ustar' ? text_of(header.subarray(345, 500)) : '';
        const path = (long_name ?? (prefix ? `${prefix}/` : '') + text_of(header.subarray(0, 100))).replace(/^(\.\/)+/, '');
        const size = octal_field(header.subarray(124, 136));
        if (size === null) throw new Error(`it is damaged: the size of ${path} (at byte ${at}) is not an octal number`);
        const body = at + 512;
        if (body + size > bytes.length) {
            throw new Error(`it ends in the middle of ${type === 'L' ? 'a long file name' : path}, so it was cut short`);
        }
        long_name = null;
        if (type === 'L') {
            long_name = text_of(bytes.subarray(body, body + size));
        } else if (type === 'x') {
            long_name = pax_path(bytes.subarray(body, body + size));
        } else if (type === '0' || type === '7') {
            const name = path.slice(path.lastIndexOf('/') + 1);
            const directory = path.slice(0, path.length - name.length);
            const kind = directory === '' || directory === folder || directory.endsWith(`/${folder}`) ? naming.kind(name) : 0;
            if (kind === 2) throw new Error(`${path} is not named as the game names a chunk file (as ${naming.example})`);
            if (kind === 0 && name === naming.world_file && !directory.endsWith(folder)) {
                files.world_file = bytes.slice(body, body + size);
                files.world = directory.slice(0, -1).split('/').pop();
            }
            if (kind === 1) {
                if (size !== naming.file_size) {
                    throw new Error(`${path} has ${size} bytes, not the ${naming.file_size} of a chunk file`);
                }
                files.push({ name, bytes: bytes.slice(body, body + size) });
            }
        }
        at = body + Math.ceil(size / 512) * 512;
    }
    // tar ends an archive with blocks of zeros: without them it was cut short, maybe between files.
    if (!ended) throw new Error(`it ends at byte ${bytes.length} without the end-of-archive blocks, so it was cut short`);
    if (long_name !== null) throw new Error(`it ends with the long name ${long_name} and no file for it, so it is damaged`);
    if (files.length === 0) throw new Error('it holds no chunk files');
    return files;
}
