#include "app/options.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "app/config_file.h"
#include "frontends/render/audio_render.h"

namespace {

const std::map<std::string, uint8_t> device_names{{"speaker", 2}, {"fm", 4}, {"auto", 6}};
const std::map<std::string, OplCore> core_names{
    {"nuked", OplCore::nuked}, {"mame", OplCore::mame}, {"none", OplCore::none}};
const std::map<std::string, ScreenMode> screen_names{
    {"text", ScreenMode::text}, {"ansi", ScreenMode::ansi}, {"none", ScreenMode::none}};
const std::map<std::string, RenderFormat> format_names{
    {"wav", RenderFormat::wav}, {"flac", RenderFormat::flac}, {"ogg", RenderFormat::ogg}};

// Options that name files or targets, or steer this one run: the command
// line's only, never the options file's.
const std::set<std::string> command_line_only{"-o",         "--render",  "--capture", "--port-log",
                                              "--no-audio", "--no-config", "-h",      "--help",
                                              "-V",         "--version"};

// The options as words, before they are checked against each other.
struct Choices {
    std::string device = "speaker";
    std::string screen;
    std::string core = "nuked";
    std::string format;
    std::vector<std::string> files;
};

int usage_error(const std::string &message) {
    std::cerr << "velkaro: " << message << "; try --help\n" << std::flush;
    return exit_usage;
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value > 0 ? "+%g" : "%g", value);
    return text;
}

// The option a word names, without an attached value (--render=x, -ox).
std::string option_name(const std::string &word) {
    if (word.rfind("--", 0) == 0)
        return word.substr(0, word.find('='));
    return word.size() >= 2 && word[0] == '-' ? word.substr(0, 2) : word;
}

// A number in [low, high]: one that is not a number, or out of range, says
// which and gives the range.
CLI::Validator number_between(double low, double high, bool whole, bool signed_range = true) {
    std::string range = (signed_range ? number_text(low) : std::to_string(static_cast<long>(low))) + " to " +
                        (signed_range ? number_text(high) : std::to_string(static_cast<long>(high)));
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            errno = 0;
            char *end = nullptr;
            double value = whole ? static_cast<double>(std::strtol(text.c_str(), &end, 10))
                                 : std::strtod(text.c_str(), &end);
            bool number = !text.empty() && end != nullptr && *end == '\0' && errno == 0 && std::isfinite(value);
            if (!number)
                return "\"" + text + "\" is not a " + (whole ? "whole number" : "number") + " (" + range + ")";
            if (value < low || value > high)
                return text + " is out of range (" + range + ")";
            return "";
        },
        range);
}

// One of a few names; the refusal lists them. The names, joined by |, are
// also what the help shows after the option.
CLI::Validator one_of(const std::vector<std::string> &names) {
    std::string listed, joined;
    for (const std::string &name : names) {
        listed += (listed.empty() ? "" : ", ") + name;
        joined += (joined.empty() ? "" : "|") + name;
    }
    return CLI::Validator(
        [=](std::string &text) -> std::string {
            if (std::find(names.begin(), names.end(), text) != names.end())
                return "";
            return "\"" + text + "\" is not one of " + listed;
        },
        joined);
}

// How songs play and sound: what the options file may hold. The texts are
// the help's, which the README's list of options repeats.
void add_play_options(CLI::App &app, Options &options, Choices &choices) {
    app.add_option("-d,--device", choices.device,
                   "sound device; speaker is the default, auto takes FM when one is found, else "
                   "the speaker")
        ->option_text("speaker|fm|auto")
        ->check(one_of({"speaker", "fm", "auto"}));
    app.add_option("--opl-core", choices.core,
                   "the FM chip's sound: Nuked OPL3 in its OPL2 mode (default), the MAME-derived "
                   "core, or no chip at all (FM is not found)")
        ->option_text("nuked|mame|none")
        ->check(one_of({"nuked", "mame", "none"}));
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
    app.add_flag("--skip-unknown,!--no-skip-unknown", options.skip_unknown,
                 "skip system-exclusive and unknown meta events instead of stopping at them "
                 "(--no-skip-unknown: stop)");
    app.add_flag("--gm,!--no-gm", options.general_midi,
                 "play the songs as General MIDI: every event, controllers, bends and sustain, "
                 "drums by note, nine FM voices, exact time (--no-gm: as the program was written)");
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
}

constexpr std::size_t help_width = 79; // an 80-column terminal wraps none
constexpr std::size_t help_column = 35; // where the options' texts start

// The help's order; an option missing here comes after these, never left out.
const std::vector<std::string> help_order{
    "--device",   "--render", "--format", "--rate",      "--capture",      "--port-log",
    "--no-audio", "--opl-core", "--screen", "--gain",    "--transpose",    "--audio-driver",
    "--skip-unknown", "--gm", "--loop", "--fade", "--no-config"};

// Words folded into lines of at most `width` characters.
std::vector<std::string> fold(const std::string &text, std::size_t width) {
    std::vector<std::string> lines{""};
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width)
            lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
    }
    return lines;
}

// NAMES then TEXT folded into the column, as the README's list of options.
void help_entry(std::string &help, const std::string &names, const std::string &text) {
    std::vector<std::string> lines = fold(text, help_width - help_column);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string left = i == 0 ? names : "";
        if (i == 0 && left.size() + 1 > help_column) { // a long name has its text below it
            help += left + "\n";
            left.clear();
        }
        left.resize(help_column, ' ');
        help += left + lines[i] + "\n";
    }
}

// "  -d, --device speaker|fm|auto": an option as it is typed; the negated
// name of a flag is in its text.
std::string help_names(const CLI::Option &option) {
    const std::vector<std::string> &shorts = option.get_snames();
    std::string names = shorts.empty() ? "      " : "  -" + shorts.front() + ", ";
    names += "--" + option.get_lnames().front();
    if (!option.get_option_text().empty())
        names += " " + option.get_option_text();
    return names;
}

void help_paragraph(std::string &help, const std::string &text) {
    for (const std::string &line : fold(text, help_width))
        help += line + "\n";
}

// The help in the program's own words: every option the parser knows, with
// its text; none of the parser's own notation.
std::string help_text(const CLI::App &app) {
    std::string help = "Velkaro: a MIDI file player with a live event monitor.\n\n";
    help_entry(help, "velkaro [options] [FILE...]",
               "no FILE (or -): the song is read from standard input");
    std::vector<const CLI::Option *> listed = app.get_options([](const CLI::Option *option) {
        return !option->get_lnames().empty() && option->get_lnames().front() != "help" &&
               option->get_lnames().front() != "version";
    });
    auto rank = [](const CLI::Option *option) {
        std::string name = "--" + option->get_lnames().front();
        return std::find(help_order.begin(), help_order.end(), name) - help_order.begin();
    };
    std::stable_sort(listed.begin(), listed.end(),
                     [&](const CLI::Option *a, const CLI::Option *b) { return rank(a) < rank(b); });
    for (const CLI::Option *option : listed)
        help_entry(help, help_names(*option), option->get_description());
    help += "  -h, --help    -V, --version\n\n";
    help_paragraph(help,
                   "Each FILE (a Standard MIDI File) plays in turn. Defaults for the options that "
                   "set how songs play and sound (--device, --opl-core, --screen, --format, "
                   "--rate, --gain, --transpose, --audio-driver, --skip-unknown, --gm, --loop, --fade) are "
                   "read from "
                   "$XDG_CONFIG_HOME/velkaro/options (else ~/.config/velkaro/options): options as "
                   "on the command line, split as a shell would, # comments; the command line "
                   "wins.");
    help += "\n";
    help_paragraph(help,
                   "Keys with --gm: Space pauses and resumes; q or Esc ends the run; n or Page Down plays the next song, p or Page Up the previous; Left and Right seek 10 s back and on, Down and Up 60 s, Home to the start; + and - change the level in 1 dB steps (-30 to +20); the status row shows the position against the song's length. Without --gm any key stops the song. Ctrl-C breaks off at once.");
    help += "\n";
    help_paragraph(help,
                   "Exit status: 0 when every song played, 1 when a song could not be loaded or "
                   "its file written (the others still play), 2 usage error, 203 out of memory, "
                   "255 Ctrl-C, 128+n a signal (these three end the whole run).");
    return help;
}

bool is_flag(const CLI::Option &option) { return option.get_expected_max() == 0; }

bool takes_no_value(const CLI::App &app, const std::string &word) {
    const CLI::Option *option = app.get_option_no_throw(word);
    return option != nullptr && is_flag(*option);
}

// The parser's own refusals, in the program's words: an option without its
// value, and words that are no option.
std::string parse_error_text(const CLI::App &app, const CLI::ParseError &error) {
    std::string what = error.what();
    // "Could not convert: --skip-unknown = maybe": a flag given a value it cannot take
    const std::string unconverted = "Could not convert: ";
    bool unconvertible = dynamic_cast<const CLI::ConversionError *>(&error) != nullptr;
    if (unconvertible && what.rfind(unconverted, 0) == 0) {
        std::string rest = what.substr(unconverted.size());
        std::size_t equals = rest.find(" = ");
        if (equals != std::string::npos && takes_no_value(app, rest.substr(0, equals)))
            return rest.substr(0, equals) + " takes no value (\"" + rest.substr(equals + 3) + "\")";
    }
    bool missing = what.find(" missing") != std::string::npos;
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr && missing) {
        std::string name = what.substr(0, what.find(':'));
        const CLI::Option *option = app.get_option_no_throw(name);
        if (option != nullptr && !option->get_option_text().empty())
            return name + " needs a value (" + option->get_option_text() + ")";
        return name + " needs a value";
    }
    return what;
}

// The first word the parser did not take: an unknown option, or (in the
// options file) a word that is no option. words: the line or the command
// line, to find what came before it.
std::string unexpected_word(const CLI::App &app, const std::vector<std::string> &extras,
                            const std::vector<std::string> &words) {
    const std::string &word = extras.front();
    if (word.size() > 1 && word[0] == '-')
        return option_name(word) + " is not an option";
    auto at = std::find(words.begin(), words.end(), word);
    if (at != words.begin() && at != words.end() && takes_no_value(app, *(at - 1)))
        return *(at - 1) + " takes no value (\"" + word + "\")";
    return "\"" + word + "\" is not an option (songs and targets go on the command line)";
}

std::string trimmed(const std::string &text) {
    std::size_t from = text.find_first_not_of(' '), to = text.find_last_not_of(' ');
    return from == std::string::npos ? "" : text.substr(from, to - from + 1);
}

// A line written as settings files often are ("skip-unknown = true",
// "device=fm", "gain 3", "--device = fm"): the option it means, as it is
// written here; empty when the line names no option so.
std::string as_written_here(const CLI::App &app, const std::vector<std::string> &words) {
    bool spaced_equals = std::find(words.begin(), words.end(), "=") != words.end();
    if (words.empty() || (!words.front().empty() && words.front()[0] == '-' && !spaced_equals))
        return "";
    std::string line;
    for (const std::string &word : words)
        line += (line.empty() ? "" : " ") + word;
    std::size_t cut = line.find('=');
    if (cut == std::string::npos)
        cut = line.find(' ');
    std::string name = trimmed(line.substr(0, cut));
    if (name.rfind("--", 0) == 0)
        name.erase(0, 2);
    std::string value = cut == std::string::npos ? "" : trimmed(line.substr(cut + 1));
    const CLI::Option *option = name.empty() ? nullptr : app.get_option_no_throw("--" + name);
    if (option == nullptr)
        return "";
    if (!is_flag(*option)) {
        bool one_value = !value.empty() && value.find(' ') == std::string::npos;
        return "--" + name + " " + (one_value ? value : option->get_option_text());
    }
    std::string negated = app.get_option_no_throw("--no-" + name) != nullptr ? "--no-" + name : "";
    if (value.empty() || value == "true" || value == "yes" || value == "on" || value == "1")
        return "--" + name;
    if (!negated.empty() && (value == "false" || value == "no" || value == "off" || value == "0"))
        return negated;
    return "--" + name + (negated.empty() ? "" : " or " + negated);
}

// One line of the options file, parsed over what the lines before it set.
std::string parse_config_line(const ConfigLine &line, Options &options, Choices &choices) {
    for (const std::string &word : line.words)
        if (command_line_only.count(option_name(word)) != 0)
            return option_name(word) + " goes on the command line (the options file holds how songs "
                                       "play and sound, not files or targets)";
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    add_play_options(app, options, choices);
    if (std::string meant = as_written_here(app, line.words); !meant.empty())
        return "options are written here as on the command line: " + meant;
    std::vector<std::string> words(line.words.rbegin(), line.words.rend()); // CLI11 takes them reversed
    try {
        app.parse(words);
    } catch (const CLI::ParseError &error) {
        return parse_error_text(app, error);
    }
    if (std::vector<std::string> extras = app.remaining(); !extras.empty())
        return unexpected_word(app, extras, line.words);
    return "";
}

bool given(int argc, char **argv, const std::set<std::string> &names) {
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
        if (names.count(argv[i]) != 0)
            return true;
    return false;
}

// The options file's settings, unless the run asks for none; a bad line is
// a usage error that names the file and the line.
std::string read_config(int argc, char **argv, Options &options, Choices &choices) {
    if (given(argc, argv, {"--no-config", "-h", "--help", "-V", "--version"}))
        return "";
    ConfigFile file;
    std::string error;
    if (!config_file_read(config_file_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")), file, error))
        return error;
    for (const ConfigLine &line : file.lines)
        if (std::string why = parse_config_line(line, options, choices); !why.empty())
            return file.path + " line " + std::to_string(line.number) + ": " + why;
    return "";
}

// Combinations refused before anything plays.
std::string conflict(const Options &options, const Choices &choices) {
    if (options.port_log_path == "-" && choices.screen != "none")
        return "--port-log - writes to standard output: it needs --screen none";
    if (options.render_path == "-" && choices.screen != "none")
        return "--render - writes the sound to standard output: it needs --screen none";
    if (options.render_path == "-" && isatty(STDOUT_FILENO) != 0)
        return "--render - would write the sound onto the terminal: pipe it into a program, or name a file";
    if (options.render_path == "-" && options.port_log_path == "-")
        return "--render - and --port-log - cannot both write to standard output";
    if (options.capture_path == "-")
        return "--capture needs a file name (standard output is for --port-log and --render)";
    if (!options.capture_path.empty() && choices.device == "speaker")
        return "--capture writes VGM, which has no PC speaker chip: use --device fm, "
               "or record the speaker's ports with --port-log FILE";
    return "";
}

bool is_folder(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A FIFO or a device: written straight through, its type not in its name.
bool is_stream(const std::string &path) {
    struct stat status {};
    return path == "-" || (stat(path.c_str(), &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)));
}

// The render's name in a folder: the song's name with the format's extension.
std::string render_name(const std::string &file, const std::string &format) {
    std::string name = file.empty() ? "stdin" : file.substr(file.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name + "." + format;
}

// What the render target is, and the type of what is written there.
struct RenderPlan {
    bool into_folder = false;
    bool stream = false;
    RenderFormat format = RenderFormat::none; // none: from the name
};

std::string plan_render(const Options &options, const Choices &choices, bool format_on_command_line,
                        bool several, RenderPlan &plan) {
    const std::string &path = options.render_path;
    if (path.empty())
        return "";
    plan.into_folder = is_folder(path);
    plan.stream = !plan.into_folder && is_stream(path);
    if (path == "-" && several)
        return "--render - takes one song (several songs render into a folder)";
    if (several && !plan.into_folder)
        return "several songs render into a folder: --render must name an existing folder";
    if (!plan.into_folder && path.back() == '/')
        return "cannot render into \"" + path + "\": that folder does not exist";
    RenderFormat named = render_format_for(path);
    if (plan.into_folder || plan.stream) {
        // a FIFO or a device named like a render keeps the name's type unless told otherwise
        plan.format = !choices.format.empty()       ? format_names.at(choices.format)
                      : named != RenderFormat::none ? named
                                                    : RenderFormat::wav;
        return "";
    }
    if (format_on_command_line)
        return "--format is for renders into a folder, to standard output, a FIFO or a device; "
               "a render file's type comes from its name";
    if (named == RenderFormat::none)
        return "cannot render to \"" + path + "\": unsupported file type (supported: .wav, .flac, .ogg)";
    return "";
}

std::string format_extension(RenderFormat format) {
    for (const auto &[name, value] : format_names)
        if (value == format)
            return name;
    return "wav";
}

// The songs of the run from the FILE arguments ("-" is standard input), each
// with its render target; a reason when they cannot go together.
std::string plan_songs(Options &options, const Choices &choices, bool format_on_command_line) {
    std::vector<std::string> names = choices.files.empty() ? std::vector<std::string>{"-"} : choices.files;
    bool several = names.size() > 1;
    if (several && (!options.capture_path.empty() || !options.port_log_path.empty()))
        return "--capture and --port-log take one song at a time";
    RenderPlan plan;
    if (std::string why = plan_render(options, choices, format_on_command_line, several, plan); !why.empty())
        return why;
    std::set<std::string> targets;
    int from_stdin = 0;
    for (const std::string &name : names) {
        SongJob job{name == "-" ? "" : name, options.render_path, plan.stream ? plan.format : RenderFormat::none};
        from_stdin += job.file.empty() ? 1 : 0;
        if (plan.into_folder) {
            job.render_path = options.render_path + "/" + render_name(job.file, format_extension(plan.format));
            if (!targets.insert(job.render_path).second)
                return "two songs would render to " + job.render_path;
        }
        options.songs.push_back(job);
    }
    if (from_stdin > 1)
        return "standard input (-) can be read only once";
    return "";
}

} // namespace

ParseResult parse_options(int argc, char **argv, bool stdin_is_terminal) {
    ParseResult result;
    Options &options = result.options;
    Choices choices;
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
                   "write the FM chip's register writes as VGM 1.51 (YM3812), timed like the "
                   "render; needs --device fm or auto")
        ->option_text("OUT.vgm");
    app.add_option("--port-log", options.port_log_path,
                   "write every port access as a line \"TIME_US R|W PORT VALUE\"; - is standard "
                   "output (only with --screen none)")
        ->option_text("FILE");
    app.add_flag("--no-audio", options.no_audio, "play in real time without sound");
    // read_config has acted on it already: here it is only known and in the help
    app.add_flag("--no-config")->description("do not read the options file");
    add_play_options(app, options, choices);
    app.allow_extras(); // an unknown option is told in the program's words below

    try {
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
    const std::vector<std::string> &files = choices.files;
    bool reads_stdin = files.empty() || std::find(files.begin(), files.end(), "-") != files.end();
    if (reads_stdin && stdin_is_terminal) {
        result.exit_code = usage_error("no song given (name a FILE or pipe one in)");
        return result;
    }
    if (std::string why = conflict(options, choices); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    if (std::string why = plan_songs(options, choices, app.count("--format") > 0); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    options.device_flags = device_names.at(choices.device);
    options.opl_core = core_names.at(choices.core);
    if (!choices.screen.empty())
        options.screen = screen_names.at(choices.screen);
    result.run = true;
    return result;
}
