/*
 * Turns the options file and the command line into one ParseResult: either run is true and options
 * is filled in, or the caller exits with exit_code, the message already printed. Values that need
 * no translation go straight into Options, while words such as device or chip names wait in a
 * shared Choices. The checks return a reason as a string, empty when all is well, and
 * parse_options prints the first one that is not empty. The order of the steps matters: the
 * options file comes before the command line, the lists of songs before the checks, the expanded
 * folders before the songs are planned.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/options_shared.h"

using namespace option_parts;

namespace {

// parse_options looks the chosen word up with at(), which throws on a missing key, so the keys of
// these four maps must keep up with the names given to one_of in add_play_options. The numbers are
// bits: auto is 2 + 4 = 6.
const std::map<std::string, uint8_t> device_names{{"speaker", 2}, {"fm", 4}, {"auto", 6}};
const std::map<std::string, OplCore> core_names{
    {"nuked", OplCore::nuked}, {"mame", OplCore::mame}, {"none", OplCore::none}};
const std::map<std::string, OplChip> chip_names{{"opl2", OplChip::opl2}, {"opl3", OplChip::opl3}};
const std::map<std::string, ScreenMode> screen_names{
    {"text", ScreenMode::text}, {"ansi", ScreenMode::ansi}, {"none", ScreenMode::none}};

constexpr int exit_no_song = 1; // a folder given as a FILE holds none, as a song that cannot load

// Returns the exit code as well as printing, so that a caller can report and set exit_code in one
// statement.
int usage_error(const std::string &message) {
    std::cerr << "velkaro: " << message << "; try --help\n" << std::flush;
    return exit_usage;
}

std::string number_text(double value) {
    char text[32];
    // Only a value above zero gets a plus sign, as %g writes the minus itself: 20 gives "+20", -30
    // gives "-30" and 0 gives "0".
    std::snprintf(text, sizeof text, value > 0 ? "+%g" : "%g", value);
    return text;
}

// One of a few names; the refusal lists them. The names, joined by |, are
// also what the help shows after the option.
CLI::Validator one_of(const std::vector<std::string> &names) {
    std::string listed, joined;
    for (const std::string &name : names) {
        listed += (listed.empty() ? "" : ", ") + name;
        joined += (joined.empty() ? "" : "|") + name;
    }
    // The lambda copies names and listed, because the validator is run during the parse, long
    // after this function has returned. An empty string is CLI11's sign for accepted, any other
    // text is the refusal. The match is exact, so "FM" is refused where "fm" is listed.
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            if (std::find(names.begin(), names.end(), text) != names.end())
                return "";
            return "\"" + text + "\" is not one of " + listed;
        },
        joined);
}

} // namespace

// A number in [low, high]: one that is not a number, or out of range, says
// which and gives the range.
CLI::Validator option_parts::number_between(double low, double high, bool whole, bool signed_range) {
    // Without signed_range the bounds are cut to whole numbers for the text, so they should be
    // whole: 8000 and 192000 give "8000 to 192000". The comparison below still uses the doubles as
    // passed.
    std::string range = (signed_range ? number_text(low) : std::to_string(static_cast<long>(low))) + " to " +
                        (signed_range ? number_text(high) : std::to_string(static_cast<long>(high)));
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            // strtol and strtod set errno on failure but do not clear it on success, so an old
            // value would make a good number look bad.
            errno = 0;
            char *end = nullptr;
            double value = whole ? static_cast<double>(std::strtol(text.c_str(), &end, 10))
                                 : std::strtod(text.c_str(), &end);
            // The whole text must be used up: with whole set, "1.5" stops strtol at the point and
            // is refused. isfinite keeps out "inf" and "nan", which strtod accepts; a nan would
            // also slip through the range test, where both comparisons are false.
            bool number = !text.empty() && end != nullptr && *end == '\0' && errno == 0 && std::isfinite(value);
            if (!number)
                return "\"" + text + "\" is not a " + (whole ? "whole number" : "number") + " (" + range + ")";
            if (value < low || value > high)
                return text + " is out of range (" + range + ")";
            return "";
        },
        range);
}

// Cuts a word down to the option it names: "--rate=8000" gives "--rate", "-oout.wav" gives "-o". A
// lone "-" and a word without a dash come back whole.
std::string option_parts::option_name(const std::string &word) {
    if (word.rfind("--", 0) == 0)
        return word.substr(0, word.find('='));
    return word.size() >= 2 && word[0] == '-' ? word.substr(0, 2) : word;
}

// Records which of these options were given and where, for general_midi_needed and conflict. An
// option that is absent leaves the earlier record alone, so a note made with another where
// survives unless this app was given the same option. The options must already be added to app,
// since count() throws on a name it does not know.
void option_parts::note_general_midi_options(const CLI::App &app, Choices &choices, const std::string &where) {
    if (app.count("--loop") > 0)
        choices.loop = {true, where};
    if (app.count("--fade") > 0)
        choices.fade = {true, where};
    if (app.count("--bank") > 0)
        choices.bank = {true, where};
    if (app.count("--chip") > 0)
        choices.chip_at = {true, where};
    if (app.count("--chips") > 0)
        choices.chips_at = {true, where};
}

// The texts are the help's, which the README's list of options repeats.
void option_parts::add_play_options(CLI::App &app, Options &options, Choices &choices) {
    // CLI11 keeps references to the variables bound here, so options and choices must outlive the
    // parse. An option that is not given leaves its variable untouched, which is how defaults and
    // earlier settings last.
    app.add_option("-d,--device", choices.device,
                   "sound device; speaker is the default, auto takes FM when one is found, else "
                   "the speaker")
        ->option_text("speaker|fm|auto")
        ->check(one_of({"speaker", "fm", "auto"}));
    app.add_option("--opl-core", choices.core,
                   "the FM chip's sound: Nuked OPL3 (default; in its OPL2 mode but for --gm's "
                   "OPL3), the MAME-derived core, or no chip at all (FM is not found)")
        ->option_text("nuked|mame|none")
        ->check(one_of({"nuked", "mame", "none"}));
    app.add_option("--chip", choices.chip,
                   "with --gm, the FM chip: an OPL3 (default: 18 voices, stereo, pan "
                   "left/centre/right) or the OPL2 the program was written for (9, mono); the "
                   "MAME-derived core is an OPL2 only")
        ->option_text("opl2|opl3")
        ->check(one_of({"opl2", "opl3"}));
    app.add_option("--chips", choices.chips,
                   "with --gm, how many OPL3s: 2 plays on two, as a dual-chip card (36 voices, "
                   "the second chip at 38Ch-38Fh); default 1")
        ->option_text("1|2")
        ->check(one_of({"1", "2"}));
    app.add_option("--screen", choices.screen,
                   "no full-screen terminal: print the final screen on standard output as text, "
                   "with colours, or not at all")
        ->option_text("text|ansi|none")
        ->check(one_of({"text", "ansi", "none"}));
    app.add_option("--format", choices.format,
                   "the type where no name gives it: a FOLDER, -, a FIFO or a device (default wav)")
        ->option_text("wav|flac|ogg")
        ->check(one_of({"wav", "flac", "ogg"}));
    app.add_option("--rate", options.rate_hz, "the render's sample rate, 8000 to 192000 (default 44100)")
        ->option_text("HZ")
        ->check(number_between(8000, 192000, true, false));
    app.add_option("--gain", options.gain_db,
                   "sound level, -30 to +20 dB (default 0); samples past full scale are clamped, "
                   "and the end says how many and which gain would have avoided it")
        ->option_text("DB")
        ->check(number_between(-30, 20, false));
    app.add_option("--transpose", options.transpose,
                   "shift the notes sounded, -60 to +60; the monitor and the panel still show the "
                   "file's notes; a note shifted off 0-127 is silent; FM drums (channel 9, "
                   "program 0-4) keep their notes")
        ->option_text("SEMITONES")
        ->check(number_between(-60, 60, true));
    app.add_option("--audio-driver", options.audio_driver,
                   "SDL's audio driver (pipewire, pulseaudio, alsa, dummy, ...)")
        ->option_text("NAME");
    // The "!" makes the second name store false, so the command line can also turn off what was
    // set before it. The same holds for --gm below.
    app.add_flag("--skip-unknown,!--no-skip-unknown", options.skip_unknown,
                 "skip system-exclusive and unknown meta events instead of stopping at them "
                 "(--no-skip-unknown: stop)");
    app.add_flag("--gm,!--no-gm", options.general_midi,
                 "play the songs as General MIDI: every event, controllers, bends and sustain, "
                 "drums by note, 18 FM voices on an OPL3 (--chip), exact time (--no-gm: as the program was written)");
    app.add_option("--loop", options.loop_count,
                   "with --gm, play a song's loop (loopStart/loopEnd markers, controller 111) N "
                   "times in all, 1 to 1000, then the rest of the song; without it the loop "
                   "repeats until a key, and a render plays it twice")
        ->option_text("N")
        ->check(number_between(1, 1000, true, false));
    app.add_option("--fade", options.fade_s,
                   "with --gm, the render of a loop played without --loop fades out over its "
                   "last SECONDS, 0 to 60 (default 8; 0: no fade); a loop that ends with the "
                   "song is cut clean there")
        ->option_text("SECONDS")
        ->check(number_between(0, 60, false, false));
    app.add_option("--bank", options.bank_path,
                   "with --gm, play the FM instruments and drums of a bank file: OP2 (GENMIDI) "
                   "or a WAD holding one, WOPL, IBK or an AIL timbre library (.ad/.opl); known by "
                   "its content, not its name; what it lacks is the default bank's")
        ->option_text("FILE");
}

// Each early return leaves run false; exit_code is 0 for help and version, exit_usage for a wrong
// command line, and exit_no_song when a list or folder yields no songs.
ParseResult parse_options(int argc, char **argv, bool stdin_is_terminal) {
    ParseResult result;
    Options &options = result.options;
    Choices choices;
    // Read before the parse, so that what the command line gives is written over it.
    if (std::string why = read_config(argc, argv, options, choices); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    CLI::App app{"", "velkaro"}; // the help is help_text's
    app.set_version_flag("-V,--version", "velkaro " VELKARO_VERSION);
    app.add_option("FILE", choices.files);
    app.add_option("-o,--render", options.render_path,
                   "render to a file (.wav, .flac or .ogg) on the virtual clock: nothing waits, "
                   "no key is read; progress on stderr; - is standard output (with --screen none)")
        ->option_text("OUT.wav|FOLDER|-");
    app.add_option("--capture", options.capture_path,
                   "write the FM chip's register writes as VGM 1.51 (YM3812, or YMF262 for an "
                   "OPL3, a dual one for two), timed like the render; needs --device fm or auto")
        ->option_text("OUT.vgm");
    app.add_option("--port-log", options.port_log_path,
                   "write every port access as a line \"TIME_US R|W PORT VALUE\"; - is standard "
                   "output (only with --screen none)")
        ->option_text("FILE");
    app.add_flag("--no-audio", options.no_audio, "play in real time without sound");
    // read_config has acted on it already: here it is only known and in the help
    app.add_flag("--no-config")->description("do not read the options file");
    add_play_options(app, options, choices);
    add_batch_options(app, options, choices);
    add_input_options(app, options, choices);
    // Without this the parse would throw on an unknown word; now such words gather in remaining().
    app.allow_extras(); // an unknown option is told in the program's words below

    try {
        // CLI11 derives the help and version calls from ParseError, so their handlers must stand
        // before the general one or asking for help would end as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << help_text(app);
        return result;
    } catch (const CLI::CallForVersion &) {
        std::cout << "velkaro " VELKARO_VERSION "\n";
        return result;
    } catch (const CLI::ParseError &error) {
        result.exit_code = usage_error(parse_error_text(app, error));
        return result;
    }
    std::vector<std::string> extras = app.remaining();
    extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end()); // the parser keeps the mark
    if (!extras.empty()) {
        std::vector<std::string> words(argv, argv + argc);
        result.exit_code = usage_error(unexpected_word(app, extras, words));
        return result;
    }
    if (std::string why = read_listed_files(choices); !why.empty()) {
        std::cerr << "velkaro: " << why << "\n" << std::flush;
        result.exit_code = exit_no_song;
        return result;
    }
    // Must come before the test for standard input: there an empty list of files means reading a
    // song from it, which is not what an empty list asked for.
    if (!choices.files_from.empty() && choices.files.empty()) {
        std::cerr << "velkaro: " << choices.files_from << ": the list names no song\n" << std::flush;
        result.exit_code = exit_no_song;
        return result;
    }
    // A reference, not a copy: expand_folders may change the list and plan_songs empties it, so it
    // is for the checks just below only.
    const std::vector<std::string> &files = choices.files;
    bool reads_stdin = files.empty() || std::find(files.begin(), files.end(), "-") != files.end();
    if (reads_stdin && stdin_is_terminal) {
        result.exit_code = usage_error("no song given (name a FILE or pipe one in)");
        return result;
    }
    // The empty where stands for the command line. The checks that follow read these records, so
    // this has to run first.
    note_general_midi_options(app, choices, "");
    // Counted rather than compared, as max_seconds has a default: giving that same number without
    // --render is refused too.
    choices.max_seconds_given = app.count("--max-seconds") > 0;
    if (std::string why = conflict(options, choices); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    if (std::string why = batch_conflict(options, choices); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    // With --no-gm on the command line, settings that carry a where are passed over instead of
    // refused, and loop, fade and bank go back to their defaults: a loop count of 3 from there
    // becomes 0.
    if (std::string why = general_midi_needed(options, choices, given(argc, argv, {"--no-gm"})); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    // as written a folder is no song, unless the run renders into a folder
    bool folders_expand = options.general_midi || (!options.render_path.empty() && is_folder(options.render_path));
    // Done before plan_songs, which counts the names: one folder holding five songs is several
    // songs and needs a folder to render into.
    if (std::string why; folders_expand && !expand_folders(choices.files, why)) {
        std::cerr << "velkaro: " << why << "\n" << std::flush;
        result.exit_code = exit_no_song;
        return result;
    }
    // Only a --format on the command line counts as given here. One set elsewhere is no reason to
    // refuse a render to a named file, whose type comes from its name.
    if (std::string why = plan_songs(options, choices, app.count("--format") > 0); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    options.device_flags = device_names.at(choices.device);
    options.opl_core = core_names.at(choices.core);
    options.chip = chip_names.at(choices.chip);
    options.chips = choices.chips == "2" ? 2 : 1;
    // An empty word means no --screen was chosen, and options.screen keeps its default, terminal.
    if (!choices.screen.empty())
        options.screen = screen_names.at(choices.screen);
    // The one place that sets run, reached only when no check gave a reason.
    result.run = true;
    return result;
}
