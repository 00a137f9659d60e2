/*
 * Renders one FM core to a sound file in a temporary folder of its own and measures how loud the
 * result is. SetUp calls use_render_host before opening the render, because that call replaces the
 * settings harness_sound reads. finish must close the render, then the output files, before it
 * reads the samples back.
 */
#include "support/fm_render.h"

#include <algorithm>
#include <cstdlib>

#include "frontends/posix/output_file.h"
#include "frontends/render/audio_render.h"
#include "machine/drivers/fm_chip.h"
#include "support/program_harness.h"
#include "support/signal.h"
#include "synth/sound_stream.h"

std::size_t at_ms(uint64_t ms) { return static_cast<std::size_t>(ms * 44100 / 1000); }

double loudest_window_db(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double best = 0;
    for (std::size_t at = from; at + at_ms(10) <= to && at + at_ms(10) <= x.size(); at += at_ms(5))
        best = std::max(best, rms(x, at, at + at_ms(10)));
    // The added 1e-12 keeps the logarithm finite: silence, or a range too short for one window,
    // gives -240 dBFS.
    return dbfs(best + 1e-12);
}

void FmRender::SetUp() {
    char name[] = "/tmp/velkaro_fm_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    path = dir + "/out.wav";
    use_render_host(GetParam());
    std::string error;
    ASSERT_TRUE(audio_render_open(path, error, RenderFormat::none, render_rate_hz, harness_sound())) << error;
    ASSERT_TRUE(fm_detect());
    fm_reset();
}

void FmRender::TearDown() {
    audio_render_close();
    output_file_close_all(false);
    std::system(("rm -rf '" + dir + "'").c_str());
}

std::vector<float> FmRender::finish() {
    audio_render_close();
    EXPECT_EQ(output_file_close_all(true), "");
    return read_sound_file(path);
}
