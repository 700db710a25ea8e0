// player.cpp: the player's stepping under the cooldown, its camera and its actions. A tile reference
// from the cache is read at once: the next lookup may insert a chunk and move it.
#include "core/player.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace game {

namespace {

constexpr float STEP_COOLDOWN = 0.2f;  // seconds per step at speed 1
constexpr float WATER_SPEED = 0.3f;

// The grid offset of each direction, used by movement and by actions alike.
constexpr Vector2 direction_offset[] = {
    {0, -1},  // UP
    {0, 1},   // DOWN
    {-1, 0},  // LEFT
    {1, 0},   // RIGHT
};

struct KeyDirection {
    int key;
    Direction direction;
};

// Fixed orders: they decide the outcome when several keys are held in one frame.
constexpr KeyDirection movement_keys[] = {{KEY_D, RIGHT}, {KEY_A, LEFT}, {KEY_W, UP}, {KEY_S, DOWN}};
constexpr KeyDirection action_keys[] = {{KEY_UP, UP}, {KEY_DOWN, DOWN}, {KEY_LEFT, LEFT}, {KEY_RIGHT, RIGHT}};

// Only the axis of the direction is touched: adding 0 * 16 to the other would still turn a -0
// coordinate into +0, and with it the overlay's grid text from "-0" to "0".
void step(Player& player, Direction direction) {
    const Vector2 offset = direction_offset[direction];
    const float distance = static_cast<float>(TILE_SIZE);
    if (offset.x != 0) player.position.x += offset.x * distance;
    if (offset.y != 0) player.position.y += offset.y * distance;
}

void handle_action_keys(Player& player, World& world, const Input& input) {
    for (const KeyDirection& action : action_keys) {
        if (!was_pressed(input, action.key)) continue;
        if (player.mode == INTERACT) handle_interact(action.direction, player, world);
        if (player.mode == ATTACK) handle_attack(action.direction, player, world);
    }
    if (was_pressed(input, KEY_ONE)) player.mode = INTERACT;
    if (was_pressed(input, KEY_TWO)) player.mode = ATTACK;
    if (was_pressed(input, KEY_THREE)) player.mode = STEAL;
}

}  // namespace

const char* to_text(InteractMode mode) {
    switch (mode) {
        case INTERACT: return "INTERACT";
        case ATTACK: return "ATTACK";
        case STEAL: return "STEAL";
    }
    return text_format("%lld", static_cast<long long>(mode));
}

const char* to_text(Direction direction) {
    switch (direction) {
        case UP: return "UP";
        case DOWN: return "DOWN";
        case LEFT: return "LEFT";
        case RIGHT: return "RIGHT";
    }
    return text_format("%d", static_cast<int>(direction));
}

void reset_player(Player& player, int screen_width, int screen_height) {
    const Vector2 start = {0, 0};
    player = {
        .position = start,
        .move_timer = 0,
        .mode = INTERACT,
        .camera = {.offset = {static_cast<float>(screen_width) / 2.0f, static_cast<float>(screen_height) / 2.0f},
                   .target = {start.x + 8, start.y + 8},
                   .rotation = 0,
                   .zoom = view_zoom(screen_width, screen_height)},
        .speed = 1,
    };
}

void player_update(Player& player, World& world, const Input& input) {
    handle_player_input(player, world, input);
    handle_player_camera(player, input);
}

void handle_player_input(Player& player, World& world, const Input& input) {
    const TileType under = get_world_tile(world, vec2_to_vec2i(get_player_grid_position(player))).type;
    const float dt = input.frame_time;
    // The speed of the previous frame: a change of ground shows in the cooldown one frame late.
    const float cooldown = STEP_COOLDOWN / player.speed;
    if (player.move_timer > 0) player.move_timer -= dt;
    player.speed = under == WATER ? WATER_SPEED : 1.0f;
    // Not `move_timer > 0`: keys are read only when the timer is at or below 0, so a NaN timer never
    // counts as run out.
    if (!(player.move_timer <= 0)) return;

    for (const KeyDirection& movement : movement_keys) {
        if (!is_down(input, movement.key) || will_collide(movement.direction, player, world)) continue;
        step(player, movement.direction);
        player.move_timer = cooldown;
        player_update_chunks(player, world);
    }
    handle_action_keys(player, world, input);
}

void handle_player_camera(Player& player, const Input& input) {
    const float half_tile = static_cast<float>(TILE_SIZE) / 2.0f;
    player.camera.target = {player.position.x + half_tile, player.position.y + half_tile};
    if (input.resized) {
        const float width = static_cast<float>(input.screen_width);
        const float height = static_cast<float>(input.screen_height);
        player.camera.offset = {width / 2.0f, height / 2.0f};
        player.camera.zoom = view_zoom(input.screen_width, input.screen_height);
    }
}

int view_scale(int screen_width, int screen_height) {
    return std::max(0, std::min(screen_width / VIEW_WIDTH, screen_height / VIEW_HEIGHT));
}

float view_zoom(int screen_width, int screen_height) {
    if (const int scale = view_scale(screen_width, screen_height); scale > 0) return static_cast<float>(4 * scale);
    // The view in world pixels is a quarter of its 1280x720 screen pixels.
    const int fit = std::min(screen_width / (VIEW_WIDTH / 4), screen_height / (VIEW_HEIGHT / 4));
    return static_cast<float>(std::max(1, fit));
}

Vector2 get_player_grid_position(const Player& player) {
    const float size = static_cast<float>(TILE_SIZE);
    return {std::floor(player.position.x / size), std::floor(player.position.y / size)};
}

std::pair<Tile&, Vec2i> get_tile_in_direction(Direction direction, const Player& player, World& world) {
    Vector2 grid = get_player_grid_position(player);
    grid.x += direction_offset[direction].x;
    grid.y += direction_offset[direction].y;
    const Vec2i position = vec2_to_vec2i(grid);
    return {get_world_tile(world, position), position};
}

bool will_collide(Direction direction, const Player& player, World& world) {
    return get_tile_in_direction(direction, player, world).first.type == SOLID;
}

void handle_interact(Direction direction, Player& player, World& world) {
    const auto [tile, position] = get_tile_in_direction(direction, player, world);
    const Collection* collection = collection_of(tile);
    if (collection != nullptr && collection->interaction == TREE)
        handle_tree_interaction(world, position.x, position.y);
}

void handle_attack(Direction direction, Player& player, World& world) {
    // Only the lookup's effect: an uncached chunk is loaded or generated.
    get_tile_in_direction(direction, player, world);
}

void handle_tree_interaction(World& world, int64_t x, int64_t y) {
    constexpr const Collection& tree = collection_for(TREE);
    const Vec2i position = {x, y};
    // The line is printed only once its change is on the disk for good, a few milliseconds later.
    set_tile(world, tree.left, position);
    print_when_kept(world.store, tile_to_chunk_pos(position), collected_line(tree, position));
}

void player_update_chunks(Player& player, World& world) {
    // The chunk the player stands in, not the position its file stores: a copied or damaged file
    // must not move the block away from the player.
    keep_chunks_around(world, world_pos_to_chunk_pos(get_player_grid_position(player)), BLOCK_RADIUS);
}

}  // namespace game
