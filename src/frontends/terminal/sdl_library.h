// SDL2, loaded when live audio is first opened, not at the program's start:
// linked, its libraries (audio servers, X11, Wayland) cost every run ~9 ms
// before main, renders and --version included.
#pragma once

#include <SDL.h>

struct SdlLibrary {
    void* handle = nullptr;
    decltype(&SDL_InitSubSystem) init_subsystem = nullptr;
    decltype(&SDL_QuitSubSystem) quit_subsystem = nullptr;
    decltype(&SDL_OpenAudioDevice) open_audio_device = nullptr;
    decltype(&SDL_CloseAudioDevice) close_audio_device = nullptr;
    decltype(&SDL_PauseAudioDevice) pause_audio_device = nullptr;
    decltype(&SDL_LockAudioDevice) lock_audio_device = nullptr;
    decltype(&SDL_UnlockAudioDevice) unlock_audio_device = nullptr;
    decltype(&SDL_GetAudioDeviceStatus) get_audio_device_status = nullptr;
    decltype(&SDL_GetError) get_error = nullptr;
    decltype(&SDL_GetNumAudioDrivers) get_num_audio_drivers = nullptr;
    decltype(&SDL_GetAudioDriver) get_audio_driver = nullptr;
    decltype(&SDL_SetHint) set_hint = nullptr;
    decltype(&SDL_SetHintWithPriority) set_hint_with_priority = nullptr;
};
extern SdlLibrary sdl;

// Loads it once; false (with why) when the library or one of its functions is missing.
bool sdl_load(const char*& why);
