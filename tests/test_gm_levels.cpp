// General MIDI's balance of the two sources: the chip brought up to use its
// headroom, the speaker's square wave brought down beside it, so the demo
// sounds about as loud on either device; as written both stay at their level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/signal.h"
#include "support/smf_builder.h"

namespace {

double rendered_rms_db(const std::string &options, const std::string &song) {
    std::string out = write_temp_file("level.wav", {});
    BinaryRun run = run_binary("--no-config --screen none " + options + " -o " + out + " " + song);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<float> samples = read_sound_all(out); // an OPL3's both sides
    EXPECT_FALSE(samples.empty());
    return dbfs(rms(samples, 0, samples.size()));
}

TEST(GmLevels, TheDemoSoundsAboutAsLoudOnEitherDevice) {
    const std::string demo = VELKARO_SOURCE_DIR "/examples/demo.mid";
    double fm = rendered_rms_db("--gm -d fm", demo), speaker = rendered_rms_db("--gm -d speaker", demo);
    EXPECT_NEAR(fm, speaker, 3.0) << "FM " << fm << " dB, speaker " << speaker << " dB";
    // as written the speaker keeps its level, far above the chip's
    double written_speaker = rendered_rms_db("-d speaker", demo);
    EXPECT_GT(written_speaker - speaker, 15.0) << written_speaker << " dB as written";
}

// One held note sounds the same on the speaker either way but for the level.
TEST(GmLevels, TheSpeakersLevelIsAFactorOnTheSameWave) {
    Smf smf(96);
    smf.track({delta(0), note_on(0, 69, 100), delta(192), note_off(0, 69, 0), delta(0), end_of_track()});
    std::string song = write_temp_file("a4.mid", smf.bytes());
    double gm = rendered_rms_db("--gm -d speaker", song);
    double written = rendered_rms_db("-d speaker --transpose -48", song); // A4 on the driver as written
    EXPECT_NEAR(written - gm, 20.0, 0.5);
}

} // namespace
