/*
 * Opens libsndfile at run time and fills the sndfile table with its functions. sndfile_load must
 * have returned true before a call goes through the table; after a failure the next call tries
 * again.
 */
#include "frontends/render/sndfile_library.h"

#include <dlfcn.h>

SndfileLibrary sndfile;
const char *sndfile_library_name = "libsndfile.so.1";

namespace {

template <typename Function>
bool find(Function &function, const char *name) {
    function = reinterpret_cast<Function>(dlsym(sndfile.handle, name));
    return function != nullptr;
}

bool find_all() {
    return find(sndfile.open_fd, "sf_open_fd") && find(sndfile.open_virtual, "sf_open_virtual") &&
           find(sndfile.write_short, "sf_write_short") && find(sndfile.close, "sf_close") &&
           find(sndfile.error_text, "sf_strerror");
}

} // namespace

bool sndfile_load(const char *&why) {
    // error_text is the last function find_all looks up, and it stops at the first one missing, so
    // a value here means the whole table is filled.
    if (sndfile.error_text != nullptr)
        return true;
    sndfile.handle = dlopen(sndfile_library_name, RTLD_NOW | RTLD_LOCAL);
    if (sndfile.handle == nullptr) {
        why = "FLAC and OGG are written by libsndfile, which is not installed (libsndfile1)";
        return false;
    }
    if (find_all())
        return true;
    why = "the libsndfile found lacks a function FLAC and OGG need";
    dlclose(sndfile.handle);
    sndfile = {};
    return false;
}
