// libsndfile, loaded when a FLAC or OGG render opens: without it those
// renders are refused with one line and a WAV render still works, and the
// player's binary does not link it (every run would load it before main).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontends/posix/output_file.h"
#include "frontends/render/audio_render.h"
#include "frontends/render/sndfile_library.h"

namespace {

// Any failure of stat counts as absent, a folder on the way that cannot be searched included.
bool exists(const std::string &path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

class SndfileLibraryTest : public ::testing::Test {
  protected:
    std::string dir;
    // Read when the fixture is built, before a test body can put another name in place, so
    // TearDown can give the real one back to later tests.
    const char *library_name = sndfile_library_name;

    void SetUp() override {
        // mkdtemp writes the chosen letters over the six X, so this has to be a writable array.
        char name[] = "/tmp/velkaro_sndfile_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }

    void TearDown() override {
        // This runs after a failed assertion too, when a render may still be open. The render is
        // closed before the output files, and both before their folder goes.
        audio_render_close();
        output_file_close_all(false);
        std::system(("rm -rf '" + dir + "'").c_str());
        sndfile_library_name = library_name;
    }
};

TEST_F(SndfileLibraryTest, WithoutTheLibraryFlacAndOggAreRefusedInOneLineAndWavStillRenders) {
    sndfile_library_name = "libsndfile-not-here.so.1";
    for (const char *name : {"song.flac", "song.ogg"}) {
        std::string path = dir + "/" + name, error;
        EXPECT_FALSE(audio_render_open(path, error)) << name;
        EXPECT_EQ(error, "cannot write \"" + path +
                             "\": FLAC and OGG are written by libsndfile, which is not installed (libsndfile1)");
        // Closing with false must leave nothing at the path. The WAV case below closes with true
        // and expects its file to stay.
        output_file_close_all(false);
        EXPECT_FALSE(exists(path)) << name;
    }
    std::string wav = dir + "/song.wav", error;
    ASSERT_TRUE(audio_render_open(wav, error)) << error;
    audio_render_close();
    output_file_close_all(true);
    EXPECT_TRUE(exists(wav));
}

TEST_F(SndfileLibraryTest, LoadsOnceAndFindsEveryFunction) {
    const char *why = nullptr;
    ASSERT_TRUE(sndfile_load(why)) << why;
    // An unchanged handle shows that the second call kept the library it had.
    void *handle = sndfile.handle;
    ASSERT_TRUE(sndfile_load(why));
    EXPECT_EQ(sndfile.handle, handle);
    EXPECT_NE(sndfile.open_fd, nullptr);
    EXPECT_NE(sndfile.open_virtual, nullptr);
    EXPECT_NE(sndfile.write_short, nullptr);
    EXPECT_NE(sndfile.close, nullptr);
    EXPECT_NE(sndfile.error_text, nullptr);
}

TEST(SndfileLibrary, ThePlayerDoesNotLinkIt) {
    std::FILE *pipe = popen("readelf -d '" VELKARO_BINARY "' 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        dynamic.append(buffer, n);
    // pclose gives the exit status of the command, so a missing readelf or binary fails here
    // instead of passing as "not linked".
    ASSERT_EQ(pclose(pipe), 0) << dynamic;
    // At least one needed library must be listed, which proves that the search below looks at a
    // real dynamic section.
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("libsndfile"), std::string::npos) << dynamic;
}

} // namespace
