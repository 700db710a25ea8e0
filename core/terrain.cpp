// terrain.cpp: the biome catalogue, the biome of a world tile, the generation of tiles and of chunks.
// Every f32 step rounds on its own and sums keep their order: saved chunks depend on it.
#include "core/terrain.h"

#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include <bit>
#include <cmath>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/text.h"
#include "noise/noise.h"

namespace game {

// A ring notes the biomes that occur in it as the bits of one unsigned.
static_assert(std::size(biome_kinds) <= 32, "more biomes than bits");

const std::array<Biome, std::size(biome_kinds)> biome_list = [] {
    std::array<Biome, std::size(biome_kinds)> list;
    for (size_t id = 0; id < list.size(); id++) {
        const BiomeKind& kind = biome_kinds[id];
        list[id] = {.id = static_cast<int32_t>(id), .name = kind.name, .type = kind.type, .color = kind.color};
    }
    return list;
}();

const Biome& grasslands_biome = biome_list[GRASSLANDS_ID];
const Biome& forest_biome = biome_list[FOREST_ID];
const Biome& desert_biome = biome_list[DESERT_ID];
const Biome& lake_biome = biome_list[LAKE_ID];

// --- Biomes ---

const char* to_text(BiomeType type) {
    switch (type) {
        case GRASSLANDS: return "GRASSLANDS";
        case FOREST: return "FOREST";
        case LAKE: return "LAKE";
        case DESERT: return "DESERT";
    }
    return text_format("%lld", static_cast<long long>(type));
}

Biome get_biome_type(Vec2i position, int64_t seed) { return biome_from_samples(sample_biome(position, seed)); }

Biome get_biome_from_id(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= biome_list.size()) return {};
    return biome_list[static_cast<size_t>(id)];
}

BiomeSamples sample_biome(Vec2i position, int64_t seed) {
    float base = sample_layer(BASE_LAYER, position, seed);
    float mid = sample_layer(MID_LAYER, position, seed);
    float hum = sample_layer(HUMIDITY_LAYER, position, seed);
    float temp = sample_layer(TEMPERATURE_LAYER, position, seed);
    float detail = sample_layer(DETAIL_LAYER, position, seed);
    return derive_biome_samples(base, mid, hum, temp, detail);
}

BiomeSamples derive_biome_samples(float base, float mid, float hum, float temp, float detail) {
    // The C library's f32 powf, not a double pow: the biome of a tile depends on the bits of its result.
    return derive_biome_samples_from_power(::powf(base * 0.5f + 0.5f, 1.5f), base, mid, hum, temp, detail);
}

BiomeSamples derive_biome_samples_from_power(float p, float base, float mid, float hum, float temp, float detail) {
    float e = (p + p) - 1.0f;
    float s = (0.7f * e + 0.3f * mid) + detail * 0.1f;
    return {
        .base = base,
        .p = p,
        .e = e,
        .mid = mid,
        .hum = hum,
        .temp = temp,
        .detail = detail,
        .s = s,
        .elevation = 0.5f * s + 0.5f,
        .humidity = 0.5f * hum + 0.5f,
        .temperature = 0.5f * temp + 0.5f,
    };
}

double power_estimate(float x) {
    const double wide = static_cast<double>(x);
    return wide * std::sqrt(wide);
}

PowerBounds power_bounds_of(double estimate) {
    return {static_cast<float>(estimate * (1 - 0x1p-19)), static_cast<float>(estimate * (1 + 0x1p-19))};
}

PowerBounds power_bounds(float x) { return power_bounds_of(power_estimate(x)); }

const Biome& biome_from_samples(const BiomeSamples& samples) {
    return biome_for(samples.elevation, samples.humidity, samples.temperature);
}

const Biome& biome_for(float elevation, float humidity, float temperature) {
    return biome_list[select_int(is_lake_ground(elevation), LAKE_ID, upland_biome_id(humidity, temperature))];
}

// --- Tiles ---

float hash_noise(int64_t x, int64_t y, int64_t seed) { return hash_fraction(hash_factor_x(x, seed), hash_factor_y(y)); }

TileSamples sample_tile(Vec2i position, int64_t seed) {
    return derive_tile_samples(hash_noise(position.x, position.y, seed), sample_layer(COARSE_LAYER, position, seed),
                               sample_layer(MEDIUM_LAYER, position, seed), sample_layer(FINE_LAYER, position, seed));
}

TileSamples derive_tile_samples(float h, float coarse, float medium, float fine) {
    return {
        .h = h,
        .coarse = coarse,
        .medium = medium,
        .fine = fine,
        .v = (coarse * 0.6f + medium * 0.3f) + fine * 0.1f,
        .m = 0.5f * medium + 0.5f,
    };
}

const Tile& tile_for_type(BiomeType type, const TileSamples& samples) {
    return tile_kinds[tile_row_for_type(type, samples.v, samples.m, samples.h)].tile;
}

Tile generate_tile(Vec2i position, int64_t seed, const Biome& biome) {
    return tile_for_type(biome.type, sample_tile(position, seed));
}

// --- Chunks ---

namespace {

// A tile's biome detail sample is its coarse tile sample, so it is taken once.
static_assert(DETAIL_LAYER.seed_offset == COARSE_LAYER.seed_offset && DETAIL_LAYER.scale == COARSE_LAYER.scale);
static_assert(MID_LAYER.scale == HUMIDITY_LAYER.scale && MID_LAYER.scale == TEMPERATURE_LAYER.scale);

constexpr size_t RING_TILES = CHUNK_SIZE * CHUNK_SIZE - (CHUNK_SIZE - 2 * RING_WIDTH) * (CHUNK_SIZE - 2 * RING_WIDTH);

// The placement steps in vector instructions: AVX2 where the processor has it (the build that stands
// for one without, NOISE_SCALAR_ONLY, keeps to the baseline); the page builds this whole file with
// WebAssembly's 128-bit vectors, so that generate_chunk takes the steps inline. Either rounds each f32
// step as the scalar code does; there is no fused multiply-add in them. ThreadSanitizer's build takes
// the baseline alone: the clones' resolvers run at load, before its runtime is up, and crash it.
#if defined(__x86_64__) && !defined(NOISE_SCALAR_ONLY) && defined(__GLIBC__) && !defined(__SANITIZE_THREAD__)
#define PLACEMENT_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define PLACEMENT_TARGETS
#endif

// Each sample's y row by row, and hash_noise's y factor; then each x column by column, for the two
// scales of the biome samples that the ring tiles take.
struct ChunkLines {
    double coarse_y[CHUNK_SIZE], medium_y[CHUNK_SIZE], fine_y[CHUNK_SIZE];
    double base_y[CHUNK_SIZE], climate_y[CHUNK_SIZE];
    uint32_t hash_y[CHUNK_SIZE];
    double base_x[CHUNK_SIZE], climate_x[CHUNK_SIZE];
};

// The row of tile_kinds that each tile of the chunk grows, [i][j] as the tiles; 32 bits wide as the
// samples, for the vector steps.
struct ChunkKinds {
    int32_t at[CHUNK_SIZE][CHUNK_SIZE];
};

// Ring tiles whose hash lets them follow their own biome: each one's place i × 32 + j, its tile samples
// and the points of its four further biome samples, laid out for the batch.
struct OwnBiomeTiles {
    size_t count = 0;
    uint16_t at[RING_TILES];
    float coarse[RING_TILES], v[RING_TILES], m[RING_TILES], h[RING_TILES];
    double base_x[RING_TILES], base_y[RING_TILES], climate_x[RING_TILES], climate_y[RING_TILES];
};

// The hash a ring tile must exceed to follow its own biome, by local place; infinity off the ring, so
// that a whole column is tested alike.
struct RingThresholds {
    float at[CHUNK_SIZE][CHUNK_SIZE];
};

constexpr RingThresholds make_ring_thresholds() {
    RingThresholds thresholds = {};
    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        for (int64_t j = 0; j < CHUNK_SIZE; j++) {
            const int64_t d = edge_distance(i, j);
            thresholds.at[i][j] = d < RING_WIDTH ? own_biome_threshold(d) : std::numeric_limits<float>::infinity();
        }
    }
    return thresholds;
}

constexpr RingThresholds RING_THRESHOLDS = make_ring_thresholds();

const Biome& centre_biome(Vec2i position, int64_t seed);
ChunkLines chunk_lines(Vec2i position);
void place_chunk_biome_tiles(Vec2i position, BiomeType type, const ChunkLines& lines, int64_t seed, ChunkKinds& kinds,
                             OwnBiomeTiles& own);
void place_own_biome_tiles(const OwnBiomeTiles& own, int64_t seed, ChunkKinds& kinds);
void place_tiles(Chunk& chunk, const ChunkKinds& kinds);

}  // namespace

// Bit for bit the chunk of the rule applied to one tile after another (tests/reference_terrain.cpp),
// with each step taken for a row of tiles at a time and noise only where its value is used: the
// chunk's biome, every tile by it, then the ring tiles that follow their own.
Chunk generate_chunk(Vec2i position, int64_t seed) {
    // Every tile is written by place_tiles: clearing them first would be a second pass over 23 KB.
    Chunk chunk;
    chunk.position = position;
    const Biome& biome = centre_biome(position, seed);
    chunk.biome_id = biome.id;
    const ChunkLines lines = chunk_lines(position);
    ChunkKinds kinds;
    OwnBiomeTiles own;
    place_chunk_biome_tiles(chunk.position, biome.type, lines, seed, kinds, own);
    place_own_biome_tiles(own, seed, kinds);
    place_tiles(chunk, kinds);
    return chunk;
}

namespace {

const Biome& centre_biome(Vec2i position, int64_t seed) {
    return biome_from_samples(sample_biome(chunk_tile_position(position, CHUNK_CENTRE, CHUNK_CENTRE), seed));
}

ChunkLines chunk_lines(Vec2i position) {
    ChunkLines lines;
    for (int64_t j = 0; j < CHUNK_SIZE; j++) {
        const double y = static_cast<double>(chunk_tile_position(position, 0, j).y);
        lines.coarse_y[j] = y * COARSE_LAYER.scale;
        lines.medium_y[j] = y * MEDIUM_LAYER.scale;
        lines.fine_y[j] = y * FINE_LAYER.scale;
        lines.base_y[j] = y * BASE_LAYER.scale;
        // Mid, humidity and temperature share a scale.
        lines.climate_y[j] = y * MID_LAYER.scale;
        lines.hash_y[j] = hash_factor_y(chunk_tile_position(position, 0, j).y);
    }
    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        const double x = static_cast<double>(chunk_tile_position(position, i, 0).x);
        lines.base_x[i] = x * BASE_LAYER.scale;
        lines.climate_x[i] = x * MID_LAYER.scale;
    }
    return lines;
}

inline void sample_column(int64_t seed, NoiseLayer layer, double x, const double* y, float* out) {
    alignas(16) double xs[CHUNK_SIZE];
    const double scaled = x * layer.scale;
#if defined(__wasm_simd128__)
    // Two lanes a store: clang stores the plain loop's copies one at a time here.
    for (size_t k = 0; k < CHUNK_SIZE; k += 2) wasm_v128_store(xs + k, wasm_f64x2_splat(scaled));
#else
    for (double& value : xs) value = scaled;
#endif
    noise::noise_2d_batch(layer_seed(layer, seed), xs, y, out, CHUNK_SIZE);
}

// Bit j set where h[j] > thresholds[j], for j from `from` to `to`, both multiples of 4.
inline uint32_t bits_above(const float* h, const float* thresholds, int64_t from, int64_t to) {
    uint32_t bits = 0;
#if defined(__wasm_simd128__)
    // Four compares a step and their lanes as bits: clang keeps the plain loop to one lane a step.
    for (int64_t j = from; j < to; j += 4) {
        const v128_t above = wasm_f32x4_gt(wasm_v128_load(h + j), wasm_v128_load(thresholds + j));
        bits |= static_cast<uint32_t>(wasm_i32x4_bitmask(above)) << j;
    }
#else
    for (int64_t j = from; j < to; j++) bits |= static_cast<uint32_t>(h[j] > thresholds[j]) << j;
#endif
    return bits;
}

// tile_row_for_type over n tiles, with the type a constant so that the rule folds to vector steps. With
// ids given, rows are written only where the tile's biome id is `id`.
template <BiomeType type>
[[gnu::always_inline]] inline void choose_rows(const float* v, const float* m, const float* h, const int32_t* ids,
                                               int32_t id, size_t n, int32_t* rows) {
    if (ids == nullptr) {
        for (size_t k = 0; k < n; k++) rows[k] = tile_row_for_type(type, v[k], m[k], h[k]);
        return;
    }
    for (size_t k = 0; k < n; k++) {
        const int32_t row = tile_row_for_type(type, v[k], m[k], h[k]);
        rows[k] = select_int(ids[k] == id, row, rows[k]);
    }
}

// Inlined into each caller, to take on the caller's vector instructions.
[[gnu::always_inline]] inline void choose_rows(BiomeType type, const float* v, const float* m, const float* h,
                                               const int32_t* ids, int32_t id, size_t n, int32_t* rows) {
    switch (type) {
        case GRASSLANDS: return choose_rows<GRASSLANDS>(v, m, h, ids, id, n, rows);
        case FOREST: return choose_rows<FOREST>(v, m, h, ids, id, n, rows);
        case LAKE: return choose_rows<LAKE>(v, m, h, ids, id, n, rows);
        case DESERT: return choose_rows<DESERT>(v, m, h, ids, id, n, rows);
    }
    for (size_t k = 0; k < n; k++) {
        if (ids == nullptr || ids[k] == id) rows[k] = tile_row_for_type(type, v[k], m[k], h[k]);
    }
}

// power_estimate of base × 0.5 + 0.5 for n bases. GCC keeps std::sqrt out of vector steps for the
// errno it may set, so on x86 the square roots are SSE2's, two at a time: the same correctly rounded
// results.
PLACEMENT_TARGETS void power_estimates(const float* base, size_t n, double* out) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 2 <= n; k += 2) {
        const __m128d x =
            _mm_set_pd(static_cast<double>(base[k + 1] * 0.5f + 0.5f), static_cast<double>(base[k] * 0.5f + 0.5f));
        _mm_storeu_pd(out + k, _mm_mul_pd(x, _mm_sqrt_pd(x)));
    }
#endif
    for (; k < n; k++) out[k] = power_estimate(base[k] * 0.5f + 0.5f);
}

// power_bounds of base × 0.5 + 0.5 for n bases, into low and high.
PLACEMENT_TARGETS void power_bounds_batch(const float* base, size_t n, float* low, float* high) {
    size_t k = 0;
#if defined(__wasm_simd128__)
    // Four at a time, their f64 two to a vector: clang narrows the plain loop's bounds lane by lane.
    const v128_t half = wasm_f32x4_splat(0.5f);
    const v128_t below = wasm_f64x2_splat(1 - 0x1p-19);
    const v128_t above = wasm_f64x2_splat(1 + 0x1p-19);
    for (; k + 4 <= n; k += 4) {
        const v128_t x = wasm_f32x4_add(wasm_f32x4_mul(wasm_v128_load(base + k), half), half);
        const v128_t x01 = wasm_f64x2_promote_low_f32x4(x);
        const v128_t x23 = wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(x, x, 2, 3, 2, 3));
        const v128_t e01 = wasm_f64x2_mul(x01, wasm_f64x2_sqrt(x01));
        const v128_t e23 = wasm_f64x2_mul(x23, wasm_f64x2_sqrt(x23));
        const v128_t low01 = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(e01, below));
        const v128_t low23 = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(e23, below));
        const v128_t high01 = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(e01, above));
        const v128_t high23 = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_mul(e23, above));
        wasm_v128_store(low + k, wasm_i32x4_shuffle(low01, low23, 0, 1, 4, 5));
        wasm_v128_store(high + k, wasm_i32x4_shuffle(high01, high23, 0, 1, 4, 5));
    }
#endif
    double power[RING_TILES];
    power_estimates(base + k, n - k, power);
    for (size_t r = 0; k < n; k++, r++) {
        const PowerBounds p = power_bounds_of(power[r]);
        low[k] = p.low;
        high[k] = p.high;
    }
}

// The bytes of two tiles side by side, for every pair of kinds, so that tiles are written two at a time:
// half the stores of one tile at a time.
constexpr size_t KINDS = std::size(tile_kinds);

struct TilePairs {
    unsigned char at[KINDS][KINDS][2 * sizeof(Tile)];
};

constexpr TilePairs make_tile_pairs() {
    TilePairs pairs = {};
    for (size_t a = 0; a < KINDS; a++) {
        for (size_t b = 0; b < KINDS; b++) {
            const auto first = __builtin_bit_cast(std::array<unsigned char, sizeof(Tile)>, tile_kinds[a].tile);
            const auto second = __builtin_bit_cast(std::array<unsigned char, sizeof(Tile)>, tile_kinds[b].tile);
            for (size_t k = 0; k < sizeof(Tile); k++) {
                pairs.at[a][b][k] = first[k];
                pairs.at[a][b][sizeof(Tile) + k] = second[k];
            }
        }
    }
    return pairs;
}

constexpr TilePairs TILE_PAIRS = make_tile_pairs();

// Every tile from its row of tile_kinds, in the order of the tiles.
PLACEMENT_TARGETS void place_tiles(Chunk& chunk, const ChunkKinds& kinds) {
    static_assert(CHUNK_SIZE % 2 == 0);
    unsigned char* out = reinterpret_cast<unsigned char*>(chunk.tiles);
    const int32_t* rows = &kinds.at[0][0];
    for (size_t k = 0; k < CHUNK_SIZE * CHUNK_SIZE; k += 2) {
        std::memcpy(out + k * sizeof(Tile), TILE_PAIRS.at[rows[k]][rows[k + 1]], 2 * sizeof(Tile));
    }
}

// The row of tile_kinds of every tile by the chunk's biome, column by column; the ring tiles whose hash
// lets them follow their own biome are noted in `own`.
PLACEMENT_TARGETS void place_chunk_biome_tiles(Vec2i position, BiomeType type, const ChunkLines& lines, int64_t seed,
                                               ChunkKinds& kinds, OwnBiomeTiles& own) {
    for (int64_t i = 0; i < CHUNK_SIZE; i++) {
        const int64_t tile_x = chunk_tile_position(position, i, 0).x;
        const double x = static_cast<double>(tile_x);
        float coarse[CHUNK_SIZE], medium[CHUNK_SIZE], fine[CHUNK_SIZE];
        sample_column(seed, COARSE_LAYER, x, lines.coarse_y, coarse);
        sample_column(seed, MEDIUM_LAYER, x, lines.medium_y, medium);
        sample_column(seed, FINE_LAYER, x, lines.fine_y, fine);
        const uint32_t hash_x = hash_factor_x(tile_x, seed);
        float h[CHUNK_SIZE], v[CHUNK_SIZE], m[CHUNK_SIZE];
        for (int64_t j = 0; j < CHUNK_SIZE; j++) {
            h[j] = hash_fraction(hash_x, lines.hash_y[j]);
            const TileSamples tile = derive_tile_samples(h[j], coarse[j], medium[j], fine[j]);
            v[j] = tile.v;
            m[j] = tile.m;
        }
        choose_rows(type, v, m, h, nullptr, 0, CHUNK_SIZE, kinds.at[i]);

        // The column's tiles that follow their own biome, as bits, then each of them in turn. Off the
        // ring's own columns only the ring's rows can.
        const bool ring_column = i < RING_WIDTH || i >= CHUNK_SIZE - RING_WIDTH;
        const int64_t low_end = ring_column ? CHUNK_SIZE : RING_WIDTH;
        const int64_t high_start = ring_column ? CHUNK_SIZE : CHUNK_SIZE - RING_WIDTH;
        const float* thresholds = RING_THRESHOLDS.at[i];
        uint32_t follows = bits_above(h, thresholds, 0, low_end) | bits_above(h, thresholds, high_start, CHUNK_SIZE);
        for (; follows != 0; follows &= follows - 1) {
            const int j = std::countr_zero(follows);
            const size_t k = own.count++;
            own.at[k] = static_cast<uint16_t>(i * CHUNK_SIZE + j);
            own.coarse[k] = coarse[j];
            own.v[k] = v[j];
            own.m[k] = m[j];
            own.h[k] = h[j];
            own.base_x[k] = lines.base_x[i];
            own.base_y[k] = lines.base_y[j];
            own.climate_x[k] = lines.climate_x[i];
            own.climate_y[k] = lines.climate_y[j];
        }
    }
}

// The ragged ring: the biome of each waiting tile, its four missing samples taken for all of them at
// once, and the row of that biome's tile.
PLACEMENT_TARGETS void place_own_biome_tiles(const OwnBiomeTiles& own, int64_t seed, ChunkKinds& kinds) {
    const size_t n = own.count;
    if (n == 0) return;
    const float* coarse = own.coarse;
    const float* v = own.v;
    const float* m = own.m;
    const float* h = own.h;
    float base[RING_TILES], mid[RING_TILES], hum[RING_TILES], temp[RING_TILES];
    noise::noise_2d_batch(layer_seed(BASE_LAYER, seed), own.base_x, own.base_y, base, n);
    noise::noise_2d_batch(layer_seed(MID_LAYER, seed), own.climate_x, own.climate_y, mid, n);
    noise::noise_2d_batch(layer_seed(HUMIDITY_LAYER, seed), own.climate_x, own.climate_y, hum, n);
    noise::noise_2d_batch(layer_seed(TEMPERATURE_LAYER, seed), own.climate_x, own.climate_y, temp, n);

    // The elevation from both bounds of the power, for all of them at once; powf only where the bounds
    // leave the biome open, which is seldom.
    float low[RING_TILES], high[RING_TILES];
    power_bounds_batch(base, n, low, high);
    int32_t lake_at_low[RING_TILES], lake_at_high[RING_TILES];
    float humidity[RING_TILES], temperature[RING_TILES];
    for (size_t k = 0; k < n; k++) {
        const BiomeSamples at_low =
            derive_biome_samples_from_power(low[k], base[k], mid[k], hum[k], temp[k], coarse[k]);
        const BiomeSamples at_high =
            derive_biome_samples_from_power(high[k], base[k], mid[k], hum[k], temp[k], coarse[k]);
        lake_at_low[k] = is_lake_ground(at_low.elevation);
        lake_at_high[k] = is_lake_ground(at_high.elevation);
        humidity[k] = at_low.humidity;
        temperature[k] = at_low.temperature;
    }
    int32_t ids[RING_TILES];
    int32_t open = 0;
    for (size_t k = 0; k < n; k++) {
        ids[k] = select_int(lake_at_low[k], LAKE_ID, upland_biome_id(humidity[k], temperature[k]));
        open |= lake_at_low[k] ^ lake_at_high[k];
    }
    for (size_t k = 0; open && k < n; k++) {
        if (lake_at_low[k] == lake_at_high[k]) continue;
        ids[k] = biome_from_samples(derive_biome_samples(base[k], mid[k], hum[k], temp[k], coarse[k])).id;
    }
    // The tile rule of each biome that occurs, over all of them, kept where it is the tile's.
    unsigned present = 0;
    for (size_t k = 0; k < n; k++) present |= 1u << ids[k];
    const bool one_biome = (present & (present - 1)) == 0;
    int32_t rows[RING_TILES];
    for (const Biome& biome : biome_list) {
        if (present & (1u << biome.id)) choose_rows(biome.type, v, m, h, one_biome ? nullptr : ids, biome.id, n, rows);
    }
    int32_t* at = &kinds.at[0][0];
    for (size_t k = 0; k < n; k++) at[own.at[k]] = rows[k];
}

}  // namespace

// --- Steps in between ---

int64_t layer_seed(NoiseLayer layer, int64_t seed) {
    return static_cast<int64_t>(static_cast<uint64_t>(seed) + static_cast<uint64_t>(layer.seed_offset));
}

float sample_layer(NoiseLayer layer, Vec2i position, int64_t seed) {
    double x = static_cast<double>(position.x) * layer.scale;
    double y = static_cast<double>(position.y) * layer.scale;
    return noise::noise_2d(layer_seed(layer, seed), x, y);
}

}  // namespace game
