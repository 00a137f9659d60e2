// A General MIDI channel as both General MIDI drivers keep it: what the
// GM/GS/XG reset and controller 121 each put back, the parameter data
// entry reaches, and which notes sound under the pedal.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "machine/drivers/gm_channel.h"
#include "machine/drivers/gm_controllers.h"

namespace {

// Every controller away from its power-on value, a key down and one held by the pedal.
GmChannel moved_channel() {
    GmChannel c;
    for (auto [controller, value] : {std::pair{gm_cc_volume, 40}, {gm_cc_expression, 30}, {gm_cc_pan, 0},
                                     {gm_cc_modulation, 90}, {gm_cc_rpn_msb, 0}, {gm_cc_rpn_lsb, 0},
                                     {gm_cc_data_entry, 12}, {gm_cc_data_entry_fine, 50}, {gm_cc_sustain, 127}})
        gm_channel_control(c, controller, static_cast<uint8_t>(value));
    gm_channel_bend(c, 0);
    gm_channel_key_down(c, 60);
    gm_channel_key_down(c, 64);
    EXPECT_FALSE(gm_channel_key_up(c, 64)) << "the pedal holds it";
    return c;
}

TEST(GmChannel, TheResetPutsEverythingBackAndControllerResetKeepsVolumePanAndRange) {
    struct Expect {
        const char* name;
        bool full; // the reset; else controller 121
        int volume, pan, range;
    };
    for (const Expect& e : {Expect{"reset", true, 100, gm_pan_centre, 200}, Expect{"controller 121", false, 40, 0, 1250}}) {
        SCOPED_TRACE(e.name);
        GmChannel c = moved_channel();
        uint8_t moved = e.full ? gm_channel_reset(c) : gm_channel_control(c, gm_cc_reset_controllers, 0);
        EXPECT_EQ(c.volume, e.volume);
        EXPECT_EQ(c.pan, e.pan);
        EXPECT_EQ(c.bend_range_cents, e.range);
        EXPECT_EQ(c.expression, 127);
        EXPECT_EQ(c.modulation, 0);
        EXPECT_FALSE(c.sustain);
        EXPECT_EQ(c.bend, gm_bend_centre);
        EXPECT_EQ(moved & (gm_moved_levels | gm_moved_pitch | gm_moved_vibrato | gm_moved_pedal_notes),
                  gm_moved_levels | gm_moved_pitch | gm_moved_vibrato | gm_moved_pedal_notes);
        EXPECT_EQ((moved & gm_moved_pan) != 0, e.full) << "the reset brings the hard-left channel back";
        EXPECT_TRUE(gm_channel_sounding(c, 60)) << "a key still down sounds on";
        EXPECT_FALSE(gm_channel_sounding(c, 64)) << "the pedal is up";
        gm_channel_control(c, gm_cc_data_entry, 24); // no parameter selected any more
        EXPECT_EQ(c.bend_range_cents, e.range);
    }
}

// Pan's three sides, and a move only where the side changes; a reset of a
// centred channel moves nothing.
TEST(GmChannel, PanMovesOnlyWhenItsSideChanges) {
    const std::pair<int, GmPanSide> sides[] = {{0, GmPanSide::left},     {31, GmPanSide::left},
                                               {32, GmPanSide::centre},  {64, GmPanSide::centre},
                                               {95, GmPanSide::centre},  {96, GmPanSide::right},
                                               {127, GmPanSide::right}};
    for (auto [pan, side] : sides)
        EXPECT_EQ(gm_pan_side(static_cast<uint8_t>(pan)), side) << pan;
    GmChannel c;
    const std::pair<int, bool> sweep[] = {{70, false}, {20, true}, {0, false}, {100, true}, {127, false}, {64, true}};
    for (auto [pan, moves] : sweep) {
        EXPECT_EQ(gm_channel_control(c, gm_cc_pan, static_cast<uint8_t>(pan)) == gm_moved_pan, moves) << pan;
        EXPECT_EQ(c.pan, pan);
    }
    EXPECT_EQ(gm_channel_reset(c) & gm_moved_pan, 0) << "already centred";
}

TEST(GmChannel, DataEntryReachesRpn0Only) {
    struct Case {
        const char* name;
        uint8_t msb_controller, msb, lsb_controller, lsb;
        uint16_t range; // after entering 7 semitones, 25 cents
    };
    const Case cases[] = {
        {"RPN 0", gm_cc_rpn_msb, 0, gm_cc_rpn_lsb, 0, 725},
        {"RPN 1 (fine tuning)", gm_cc_rpn_msb, 0, gm_cc_rpn_lsb, 1, 200},
        {"NRPN 0", gm_cc_nrpn_msb, 0, gm_cc_nrpn_lsb, 0, 200},
        {"the null RPN", gm_cc_rpn_msb, 127, gm_cc_rpn_lsb, 127, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GmChannel channel;
        gm_channel_control(channel, c.msb_controller, c.msb);
        gm_channel_control(channel, c.lsb_controller, c.lsb);
        gm_channel_control(channel, gm_cc_data_entry, 7);
        gm_channel_control(channel, gm_cc_data_entry_fine, 25);
        EXPECT_EQ(channel.bend_range_cents, c.range);
    }
    GmChannel channel; // an NRPN's half left over does not make RPN 0 of the other half
    gm_channel_control(channel, gm_cc_nrpn_lsb, 0);
    gm_channel_control(channel, gm_cc_rpn_msb, 0);
    gm_channel_control(channel, gm_cc_data_entry, 7);
    EXPECT_EQ(channel.bend_range_cents, 200);
}

TEST(GmChannel, ThePedalHoldsReleasedNotesAndAllNotesOffToo) {
    GmChannel c;
    gm_channel_key_down(c, 60);
    EXPECT_TRUE(gm_channel_key_up(c, 60)) << "no pedal: it ends";
    gm_channel_control(c, gm_cc_sustain, 64);
    gm_channel_key_down(c, 62);
    gm_channel_key_down(c, 67);
    EXPECT_FALSE(gm_channel_key_up(c, 62));
    EXPECT_EQ(gm_channel_control(c, gm_cc_all_notes_off, 0), gm_moved_notes_off);
    EXPECT_TRUE(gm_channel_pedalled(c, 62));
    EXPECT_TRUE(gm_channel_pedalled(c, 67)) << "all notes off under the pedal: held";
    gm_channel_key_down(c, 62); // struck again: its key holds it now
    EXPECT_FALSE(gm_channel_pedalled(c, 62));
    EXPECT_EQ(gm_channel_control(c, gm_cc_sustain, 63), gm_moved_pedal_notes);
    EXPECT_TRUE(gm_channel_sounding(c, 62));
    EXPECT_FALSE(gm_channel_sounding(c, 67));
    EXPECT_EQ(gm_channel_control(c, gm_cc_all_sound_off, 0), gm_moved_sound_off);
    EXPECT_FALSE(gm_channel_sounding(c, 62));
}

} // namespace
