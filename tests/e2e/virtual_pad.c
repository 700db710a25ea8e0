// virtual_pad.c: an LD_PRELOAD stand-in for a gamepad in the end-to-end tests, made with SDL's
// virtual joystick. Before each of the game's SDL_PollEvent calls it applies the lines appended since
// to the file named by TARNEL_VIRTUAL_PAD: "plug", "unplug", "button NAME 0|1", "axis NAME VALUE",
// and "plug-joystick", a joystick of unknown kind with 2 axes and 3 buttons that SDL has no layout for,
// with SDL's game-controller names (dpdown, a, righty, ...) and VALUE from -32768 to 32767. A plugged
// pad's buttons and axes wait until the game has opened it: raylib follows a pad by its events, and
// misses a button that was down before it looked. It also counts the game's frames, for a test to wait
// for frames rather than time.
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int commands = -1;
static char pending[65536];
static size_t pending_length = 0;
static SDL_Joystick* pad = NULL;

static void plug(void) {
    if (pad) return;
    SDL_VirtualJoystickDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Tarnel test pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) pad = SDL_JoystickOpen(index);
    if (!pad) fprintf(stderr, "virtual_pad: cannot plug the pad in: %s\n", SDL_GetError());
}

static void plug_joystick(void) {
    SDL_VirtualJoystickDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 3;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = "Tarnel test stick";
    if (SDL_JoystickAttachVirtualEx(&desc) < 0)
        fprintf(stderr, "virtual_pad: cannot plug the joystick in: %s\n", SDL_GetError());
}

static void unplug(void) {
    if (!pad) return;
    SDL_JoystickClose(pad);
    pad = NULL;
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
        if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
}

// The game has opened the plugged pad as a game controller.
static int taken(void) { return pad && SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(pad)) != NULL; }

static void apply(const char* line) {
    char name[64];
    int value = 0;
    if (strcmp(line, "plug") == 0) {
        plug();
    } else if (strcmp(line, "plug-joystick") == 0) {
        plug_joystick();
    } else if (strcmp(line, "unplug") == 0) {
        unplug();
    } else if (pad && sscanf(line, "button %63s %d", name, &value) == 2) {
        SDL_JoystickSetVirtualButton(pad, SDL_GameControllerGetButtonFromString(name), (Uint8)value);
    } else if (pad && sscanf(line, "axis %63s %d", name, &value) == 2) {
        SDL_JoystickSetVirtualAxis(pad, SDL_GameControllerGetAxisFromString(name), (Sint16)value);
    } else {
        fprintf(stderr, "virtual_pad: cannot apply \"%s\"\n", line);
    }
}

static void read_commands(void) {
    if (commands < 0) {
        const char* path = getenv("TARNEL_VIRTUAL_PAD");
        if (!path || (commands = open(path, O_RDONLY | O_CLOEXEC)) < 0) return;
    }
    ssize_t got;
    while ((got = read(commands, pending + pending_length, sizeof pending - pending_length - 1)) > 0)
        pending_length += (size_t)got;
    char* end;
    while ((end = memchr(pending, '\n', pending_length))) {
        const int waits = (strncmp(pending, "button ", 7) == 0 || strncmp(pending, "axis ", 5) == 0) && pad && !taken();
        if (waits) return;
        *end = '\0';
        apply(pending);
        pending_length -= (size_t)(end + 1 - pending);
        memmove(pending, end + 1, pending_length);
    }
}

// The number of the game's frames so far, in the file named by TARNEL_VIRTUAL_PAD_FRAMES: raylib polls
// until no event is left once a frame, so each poll that finds none ends one.
static void count_frame(void) {
    static int frames_file = -2;
    static unsigned long frames = 0;
    if (frames_file == -2) {
        const char* path = getenv("TARNEL_VIRTUAL_PAD_FRAMES");
        frames_file = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    }
    if (frames_file < 0) return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\n", ++frames);
    if (ftruncate(frames_file, 0) != 0 || pwrite(frames_file, text, (size_t)length, 0) != length) frames_file = -1;
}

int SDL_PollEvent(SDL_Event* event) {
    static int (*real)(SDL_Event*);
    if (!real) real = (int (*)(SDL_Event*))dlsym(RTLD_NEXT, "SDL_PollEvent");
    read_commands();
    const int got = real(event);
    if (!got) count_frame();
    return got;
}
