// names.js: the sizes and names the page shares with the game (world, chunk folder, chunk file names and
// size, chunk and block sizes), asked of the game once its code is loaded and before it starts.

export { names, learn_names, ask_game, game_text, chunk_name, chunk_path, chunk_of_path, chunk_name_kind };

// Filled by learn_names; read by every other part of the page only after that. Also: own, the world
// the game plays given no other; world_folder, /data/worlds/WORLD; worlds, /data/worlds/, where every
// world's folder is; file_name, world.txt, the file that says which world a folder holds; world_file,
// /data/worlds/WORLD/world.txt.
const names = {
    world: '',           // the world's name, as the game names its folder
    data: '',            // /data: the folder of the game's file system the page keeps
    chunks: '',          // /data/worlds/WORLD/chunks: the chunk folder in the game's file system
    archive_chunks: '',  // data/worlds/WORLD/chunks/: the same inside an archive
    folder_name: '',     // chunks: the chunk folder's own name
    file_size: 0,        // bytes of a chunk file
    chunk_tiles: 0,      // tiles along a chunk's side
    block_radius: 0,     // chunks the game keeps on each side of the player's
    name_room: 0,        // the longest name chunk_name_kind can ask of the game
    before_x: '', between: '', after: '',  // a chunk file's name around its two numbers
};

function game_text(at) {
    return new TextDecoder().decode(Module.HEAPU8.subarray(at, Module.HEAPU8.indexOf(0, at)));
}

// What the game's `ask` answers of the texts (strings or bytes), laid end to end in its name buffer.
function ask_game(ask, ...texts) {
    const lengths = [];
    let at = Module._tarnel_name_buffer();
    for (const text of texts) {
        const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : text;
        Module.HEAPU8.set(bytes, at);
        at += bytes.length;
        lengths.push(bytes.length);
    }
    return ask(...lengths);
}

// Asks the game of the world `world` (its own when empty): what it answers is a constant of its build.
function learn_names(world) {
    const [name, folder, sample, file_size, chunk_tiles, block_radius, name_room, world_file] = game_text(ask_game(Module._tarnel_names, world)).split('\n');
    names.world = name;
    names.own = game_text(Module._tarnel_names(0)).split('\n')[0];
    names.data = `/${folder.slice(0, folder.indexOf('/'))}`;
    names.chunks = `/${folder}`;
    names.archive_chunks = `${folder}/`;
    names.folder_name = folder.slice(folder.lastIndexOf('/') + 1);
    names.world_folder = `/${folder.slice(0, folder.lastIndexOf('/'))}`;
    names.worlds = names.world_folder.slice(0, -name.length);
    names.file_name = world_file;
    names.world_file = `${names.world_folder}/${world_file}`;
    names.file_size = Number(file_size);
    names.chunk_tiles = Number(chunk_tiles);
    names.block_radius = Number(block_radius);
    names.name_room = Number(name_room);
    // Where the numbers of chunk (-123, -4567) are in its name, found nowhere else in it.
    const x_at = sample.indexOf('-123');
    const y_at = sample.indexOf('-4567', x_at + 4);
    names.before_x = sample.slice(0, x_at);
    names.between = sample.slice(x_at + 4, y_at);
    names.after = sample.slice(y_at + 5);
}

function chunk_name(x, y) {
    return `${names.before_x}${x}${names.between}${y}${names.after}`;
}

function chunk_path(x, y) {
    return `${names.chunks}/${chunk_name(x, y)}`;
}

// The chunk a path under the chunk folder names, as [x, y]; only for names chunk_name gave.
function chunk_of_path(path) {
    const name = path.slice(names.chunks.length + 1 + names.before_x.length, path.length - names.after.length);
    const split = name.indexOf(names.between, 1);
    return [Number(name.slice(0, split)), Number(name.slice(split + names.between.length))];
}

// What the game makes of a file name: 0 no chunk's, 1 a chunk file it reads, 2 shaped like one but
// spelled as the game never names a file.
function chunk_name_kind(name) {
    const bytes = new TextEncoder().encode(name);
    if (bytes.length > names.name_room) return name.endsWith(names.after) ? 2 : 0;
    return ask_game(Module._tarnel_chunk_name_kind, bytes);
}
