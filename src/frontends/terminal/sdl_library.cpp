/*
 * Opens the SDL2 shared library at run time and fills the table of function pointers through which
 * SDL is called. A load is all or nothing: either every pointer is set or the table is back to
 * null. Nothing in sdl may be called before sdl_load has returned true.
 */
#include "frontends/terminal/sdl_library.h"

#include <dlfcn.h>

SdlLibrary sdl;

namespace {

constexpr const char* library_name = "libSDL2-2.0.so.0";

// The pointer type comes from the member passed in, so the cast matches the signature SDL's header
// declares.
template <typename Function>
bool find(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(sdl.handle, name));
    return function != nullptr;
}

bool find_all() {
    return find(sdl.init_subsystem, "SDL_InitSubSystem") && find(sdl.quit_subsystem, "SDL_QuitSubSystem") &&
           find(sdl.open_audio_device, "SDL_OpenAudioDevice") &&
           find(sdl.close_audio_device, "SDL_CloseAudioDevice") &&
           find(sdl.pause_audio_device, "SDL_PauseAudioDevice") &&
           find(sdl.lock_audio_device, "SDL_LockAudioDevice") &&
           find(sdl.unlock_audio_device, "SDL_UnlockAudioDevice") &&
           find(sdl.get_audio_device_status, "SDL_GetAudioDeviceStatus") && find(sdl.get_error, "SDL_GetError") &&
           find(sdl.get_num_audio_drivers, "SDL_GetNumAudioDrivers") &&
           find(sdl.get_audio_driver, "SDL_GetAudioDriver") && find(sdl.set_hint, "SDL_SetHint") &&
           find(sdl.set_hint_with_priority, "SDL_SetHintWithPriority");
}

} // namespace

bool sdl_load(const char*& why) {
    // get_error doubles as the loaded mark. A failed load resets it, so a later call tries again.
    if (sdl.get_error != nullptr)
        return true;
    sdl.handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (sdl.handle == nullptr) {
        why = "SDL2 library not found";
        return false;
    }
    if (find_all())
        return true;
    why = "SDL2 library lacks an audio function";
    dlclose(sdl.handle);
    sdl = {};
    return false;
}
