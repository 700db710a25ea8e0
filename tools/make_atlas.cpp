// make_atlas.cpp: draws the tile atlas and writes it to assets/tiles.png (run from the project root).
// With --preview DIR it also writes DIR/preview.png (a tinted scene at zoom 4) and DIR/atlas_zoom.png.
// With --icons DIR it writes only the desktop icons, DIR/SIZExSIZE/apps/tarnel.png, in the icon theme's sizes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <raylib.h>

#include "core/tiles.h"

namespace {

constexpr int CELL = 16;
constexpr int COLUMNS = 26;
constexpr int ROWS = 3;

struct Cell {
    int column;
    int row;
};

Cell cell_of(game::Vec2i cell) { return {static_cast<int>(cell.x), static_cast<int>(cell.y)}; }

const Cell PLAYER = cell_of(game::player_look.cell);

// Every cell is multiplied by a dark tint in the game, so sprites are near-white with grey shading;
// one letter per pixel, '.' is transparent.
unsigned char shade_of(char c) {
    switch (c) {
        case 'W': return 255;
        case 'w': return 240;
        case 'l': return 222;
        case 'm': return 200;
        case 's': return 180;
        case 'd': return 160;
        case 'k': return 140;
        case 'x': return 105;
        default: return 0;
    }
}

using Sprite = std::array<std::string_view, CELL>;

constexpr bool is_square(const Sprite& sprite) {
    for (std::string_view row : sprite) {
        if (row.size() != CELL) return false;
    }
    return true;
}

// One row of pixels a line.
// clang-format off
constexpr Sprite tree_sprite = {
    ".....kssk.......",
    "...kslwwlsksk...",
    "..slwWWwlslwlk..",
    ".slwWWWwwlwWwsk.",
    ".lwWWWwwwwwwlsk.",
    "klwWWwwwllwwlmsk",
    "slwwwwwlmlwllmsk",
    "smlwwllmslllmmsk",
    "kmllllmsdmmmmsdk",
    ".kmmmmsdkdmmsdk.",
    "..kddskdlkddkk..",
    "......kllmk.....",
    ".......lmd......",
    ".......lmd......",
    "......klmdk.....",
    ".....kdlmdsk....",
};

// A tall tree behind and to the left, a smaller one in front and to the right.
constexpr Sprite double_tree_sprite = {
    "..kssk..........",
    ".slwwlsksk......",
    "slwWWwlslwk.....",
    "lwWWWwwlwWs.....",
    "lwWWwwwwwls.....",
    "mlwwwwllwkssk...",
    "kmlwllmsslwwlsk.",
    ".kmmmsdklwWWwlsk",
    "..kddkklwWWwwlmk",
    "....klmkwwwwlmsk",
    "....klmklwllmsdk",
    "....klmkmmmmsdk.",
    "....klmdkdklmk..",
    "...kdlmdk.klmd..",
    "..kd.lmd.kklmd..",
    ".........kdlmdk.",
};

constexpr Sprite cactus_sprite = {
    "................",
    ".......kssk.....",
    "......slWWls....",
    "......lwWWwl....",
    "..kss.lwWWwl....",
    ".slWl.lwWWwl....",
    ".lwWl.lwWWwl.kss",
    ".lwWlklwWWwl.lWl",
    ".lwWwwwwWWwl.lWl",
    ".klmmmlwWWwlklWl",
    "..kkkklwWWwwwwWl",
    "......lwWWwlmmmk",
    "......lwWWwlkkk.",
    "......lwWWwl....",
    ".....klwWWwlk...",
    "....kdmmmmmmdk..",
};

// Thin bare twigs: the brown tint is the only warm colour in the world, so the shape can stay light.
constexpr Sprite dead_bush_sprite = {
    "................",
    "....w......W....",
    ".W...l...Wl..w..",
    "..l..w..l....l..",
    "..wl.l.w..W.w...",
    "...w.wl...l.l...",
    "W...wlw..w.w..W.",
    ".l...lw.w..ww.l.",
    "..ww..wlw.w..w..",
    "....w..Wlw..w...",
    ".....wlWwwww....",
    "..Wlw.lWl.......",
    ".....lwWl..l....",
    "......lWwl......",
    ".....kmmmsk.....",
    "................",
};

// A small person with a dark rim, so the figure stays readable over grass of a similar brightness.
constexpr Sprite player_sprite = {
    "................",
    "......xxxx......",
    ".....xmmmmx.....",
    "....xmWWWWmx....",
    "....xWkWWkWx....",
    "....xWWWWWWx....",
    ".....xWllWx.....",
    "....xxxwwxxx....",
    "...xlwwwwwwlx...",
    "..xWxwwWWwwxWx..",
    "..xWxlwWWwlxWx..",
    "..xlxmmmmmmxlx..",
    "...xxmmxxmmxx...",
    "....xmmxxmmx....",
    "....xllxxllx....",
    "...xxxx..xxxx...",
};
// clang-format on

// Small fixed hash for texture variation; the atlas must come out the same on every run.
uint32_t hash2(int x, int y, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ salt;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

Color grey(unsigned char v) { return {v, v, v, 255}; }

void put(Image& atlas, Cell cell, int x, int y, Color color) {
    ImageDrawPixel(&atlas, cell.column * CELL + x, cell.row * CELL + y, color);
}

void draw_sprite(Image& atlas, Cell cell, const Sprite& sprite) {
    for (int y = 0; y < CELL; y++) {
        for (int x = 0; x < CELL; x++) {
            if (sprite[y][x] != '.') put(atlas, cell, x, y, grey(shade_of(sprite[y][x])));
        }
    }
}

// Fully opaque so neighbouring grass cells read as one meadow; tufts wrap around the cell edges
// so that no seam shows between them.
void draw_grass(Image& atlas, Cell cell) {
    unsigned char shade[CELL][CELL];
    for (int y = 0; y < CELL; y++) {
        for (int x = 0; x < CELL; x++) shade[y][x] = static_cast<unsigned char>(196 + hash2(x, y, 7) % 22);
    }
    struct Tuft {
        int x, y;
    };
    const Tuft tufts[] = {{2, 4}, {9, 2}, {13, 9}, {5, 11}, {10, 14}, {1, 15}, {7, 7}};
    for (const Tuft& t : tufts) {
        auto set = [&](int dx, int dy, unsigned char v) {
            shade[(t.y + dy + CELL) % CELL][(t.x + dx + CELL) % CELL] = v;
        };
        set(0, 1, 160);
        set(-1, 1, 170);
        set(1, 1, 170);
        set(0, 0, 250);
        set(0, -1, 255);
        set(0, -2, 255);
        set(-1, 0, 245);
        set(-2, -1, 255);
        set(1, 0, 245);
        set(2, -1, 255);
    }
    // A few darker specks so the meadow is not flat.
    for (int i = 0; i < 9; i++) {
        int x = static_cast<int>(hash2(i, 1, 31) % CELL);
        int y = static_cast<int>(hash2(i, 2, 31) % CELL);
        if (shade[y][x] < 230) shade[y][x] = 176;
    }
    for (int y = 0; y < CELL; y++) {
        for (int x = 0; x < CELL; x++) put(atlas, cell, x, y, grey(shade[y][x]));
    }
}

// Light opaque water with short ripple arcs, each a bright crest over a grey trough; the arcs wrap so
// a lake has no seams.
void draw_water(Image& atlas, Cell cell) {
    unsigned char shade[CELL][CELL];
    for (int y = 0; y < CELL; y++) {
        for (int x = 0; x < CELL; x++) shade[y][x] = static_cast<unsigned char>(214 + hash2(x, y, 3) % 10);
    }
    struct Ripple {
        int x, y, length;
    };
    const Ripple ripples[] = {{1, 3, 5}, {9, 6, 6}, {3, 10, 4}, {11, 13, 5}};
    for (const Ripple& r : ripples) {
        for (int i = 0; i < r.length; i++) {
            // Ends of the arc sit one pixel lower than its middle.
            int lift = (i == 0 || i == r.length - 1) ? 1 : 0;
            int x = (r.x + i) % CELL;
            shade[(r.y + lift) % CELL][x] = 255;
            shade[(r.y + lift + 1) % CELL][x] = 160;
        }
    }
    for (int y = 0; y < CELL; y++) {
        for (int x = 0; x < CELL; x++) put(atlas, cell, x, y, grey(shade[y][x]));
    }
}

static_assert(is_square(tree_sprite) && is_square(double_tree_sprite) && is_square(cactus_sprite) &&
              is_square(dead_bush_sprite) && is_square(player_sprite));

template <const Sprite& sprite>
void draw_sprite_art(Image& atlas, Cell cell) {
    draw_sprite(atlas, cell, sprite);
}

// The art of every tile kind that is drawn, drawn into the kind's own cell of the catalogue; kinds
// that share a cell share their art. key: the kind's letter in the preview scene.
struct Art {
    const game::TileKind& kind;
    char key;
    void (*draw)(Image& atlas, Cell cell);
};

const Art arts[] = {
    {game::tile_kind("grass"), 'g', draw_grass},
    {game::tile_kind("tree"), 'T', draw_sprite_art<tree_sprite>},
    {game::tile_kind("double tree"), 'D', draw_sprite_art<double_tree_sprite>},
    {game::tile_kind("water"), 'w', draw_water},
    {game::tile_kind("shallow water"), 's', draw_water},
    {game::tile_kind("cactus"), 'c', draw_sprite_art<cactus_sprite>},
    {game::tile_kind("dead bush"), 'b', draw_sprite_art<dead_bush_sprite>},
};

Cell cell_of(const Art& art) { return cell_of(art.kind.tile.atlas_pos); }

// The first kind of the catalogue that is drawn but has no art here, or null.
const game::TileKind* kind_without_art() {
    for (const game::TileKind& kind : game::tile_kinds) {
        if (kind.tile.type == game::NOTHING) continue;
        bool found = false;
        for (const Art& art : arts) found = found || &art.kind == &kind;
        if (!found) return &kind;
    }
    return nullptr;
}

// Each cell once, in the order of the art, so that two kinds of one cell draw it once.
std::vector<Cell> cells_in_use() {
    std::vector<Cell> cells;
    for (const Art& art : arts) {
        const Cell cell = cell_of(art);
        bool seen = false;
        for (const Cell& c : cells) seen = seen || (c.column == cell.column && c.row == cell.row);
        if (!seen) cells.push_back(cell);
    }
    return cells;
}

Image make_atlas() {
    Image atlas = GenImageColor(COLUMNS * CELL, ROWS * CELL, BLANK);
    for (const Art& art : arts) art.draw(atlas, cell_of(art));
    draw_sprite(atlas, PLAYER, player_sprite);
    return atlas;
}

// --- Preview: the game's drawing by hand (multiply by the tint, blend over black) ---

const Color GRASS_TINT = game::tile_kind("grass").tile.color;

// Ten by six tiles: forest, meadow, a lake with a shallow rim, desert ground (nothing) with plants.
const char* const scene[6] = {
    "TDTggsww..", "DgTggswwsc", "gggggsssb.", "Tgg@gg..c.", "gDgggb..b.", "ggTgg.c...",
};

void blit_tinted(Image& target, const Image& atlas, Cell cell, int tx, int ty, Color tint, int zoom) {
    for (int y = 0; y < CELL; y++) {
        for (int x = 0; x < CELL; x++) {
            Color texel = GetImageColor(atlas, cell.column * CELL + x, cell.row * CELL + y);
            if (texel.a == 0) continue;
            for (int zy = 0; zy < zoom; zy++) {
                for (int zx = 0; zx < zoom; zx++) {
                    int px = (tx * CELL + x) * zoom + zx;
                    int py = (ty * CELL + y) * zoom + zy;
                    Color under = GetImageColor(target, px, py);
                    auto mix = [&](unsigned char t, unsigned char k, unsigned char u) {
                        int over = t * k / 255;
                        return static_cast<unsigned char>((over * texel.a + u * (255 - texel.a)) / 255);
                    };
                    ImageDrawPixel(&target, px, py,
                                   {mix(texel.r, tint.r, under.r), mix(texel.g, tint.g, under.g),
                                    mix(texel.b, tint.b, under.b), 255});
                }
            }
        }
    }
}

void write_previews(const Image& atlas, const std::string& dir) {
    constexpr int zoom = 4;
    Image view = GenImageColor(10 * CELL * zoom, 6 * CELL * zoom, BLACK);
    for (int ty = 0; ty < 6; ty++) {
        for (int tx = 0; tx < 10; tx++) {
            char key = scene[ty][tx];
            // The player stands on grass.
            if (key == '@') key = 'g';
            for (const Art& art : arts) {
                if (art.key == key) blit_tinted(view, atlas, cell_of(art), tx, ty, art.kind.tile.color, zoom);
            }
            if (scene[ty][tx] == '@') blit_tinted(view, atlas, PLAYER, tx, ty, game::player_look.tint, zoom);
        }
    }
    ExportImage(view, (dir + "/preview.png").c_str());
    UnloadImage(view);

    // The raw cells in use side by side at zoom 8, over a checkerboard that shows transparency.
    std::vector<Cell> used = cells_in_use();
    used.push_back(PLAYER);
    constexpr int big = 8;
    const int count = static_cast<int>(used.size());
    Image sheet =
        GenImageChecked(count * CELL * big + (count - 1) * 8, CELL * big, 8, 8, {90, 40, 90, 255}, {60, 25, 60, 255});
    for (int i = 0; i < count; i++) {
        Rectangle source = {static_cast<float>(used[i].column * CELL), static_cast<float>(used[i].row * CELL), CELL,
                            CELL};
        Image cell = ImageFromImage(atlas, source);
        ImageResizeNN(&cell, CELL * big, CELL * big);
        ImageDraw(&sheet, cell, {0, 0, CELL * big, CELL * big},
                  {static_cast<float>(i * (CELL * big + 8)), 0, CELL * big, CELL * big}, WHITE);
        UnloadImage(cell);
    }
    ExportImage(sheet, (dir + "/atlas_zoom.png").c_str());
    UnloadImage(sheet);
}

// --- Icons: the player on a meadow tile, as the game shows them ---

// The application icon sizes of the hicolor theme. Pixel art is only enlarged by whole factors, so 22 and
// 24 hold the 16-pixel tile with a clear margin rather than a blurred one.
constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool write_icons(const Image& atlas, const std::string& dir) {
    Image tile = GenImageColor(CELL, CELL, BLANK);
    blit_tinted(tile, atlas, cell_of(game::tile_kind("grass").tile.atlas_pos), 0, 0, GRASS_TINT, 1);
    blit_tinted(tile, atlas, PLAYER, 0, 0, game::player_look.tint, 1);
    bool ok = true;
    for (int size : ICON_SIZES) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        std::error_code error;
        std::filesystem::create_directories(dir + "/" + name + "/apps", error);
        const std::string path = dir + "/" + name + "/apps/tarnel.png";
        Image icon = ImageCopy(tile);
        const int scaled = size / CELL * CELL;
        ImageResizeNN(&icon, scaled, scaled);
        ImageResizeCanvas(&icon, size, size, (size - scaled) / 2, (size - scaled) / 2, BLANK);
        if (!ExportImage(icon, path.c_str())) {
            std::fprintf(stderr, "make_atlas: cannot write %s\n", path.c_str());
            ok = false;
        }
        UnloadImage(icon);
    }
    UnloadImage(tile);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view option = argc == 3 ? argv[1] : "";
    const bool preview = option == "--preview";
    const bool icons = option == "--icons";
    if (argc != 1 && !preview && !icons) {
        std::fprintf(stderr, "usage: make_atlas [--preview DIR | --icons DIR]\n");
        return 2;
    }
    if (const game::TileKind* kind = kind_without_art()) {
        std::fprintf(stderr, "make_atlas: the tile kind \"%s\" has no art\n", kind->name);
        return 1;
    }
    SetTraceLogLevel(LOG_WARNING);
    Image atlas = make_atlas();
    bool ok = true;
    if (icons) {
        ok = write_icons(atlas, argv[2]);
    } else {
        ok = ExportImage(atlas, "assets/tiles.png");
        if (!ok) std::fprintf(stderr, "make_atlas: cannot write assets/tiles.png (run from the project root)\n");
        if (ok && preview) write_previews(atlas, argv[2]);
    }
    UnloadImage(atlas);
    return ok ? 0 : 1;
}
