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

// How songs play and sound: what the options file may hold.
void add_play_options(CLI::App &app, Options &options, Choices &choices) {
    app.add_option("-d,--device", choices.device, "speaker, fm or auto (FM when found, else speaker)")
        ->check(CLI::IsMember({"speaker", "fm", "auto"}));
    app.add_option("--opl-core", choices.core,
                   "the FM chip's sound: nuked (default), mame, or none (no FM chip is found)")
        ->check(CLI::IsMember({"nuked", "mame", "none"}));
    app.add_option("--screen", choices.screen,
                   "print the final screen as text, ansi or none (no full screen)")
        ->check(CLI::IsMember({"text", "ansi", "none"}));
    app.add_option("--format", choices.format,
                   "the render's type where no file name gives it (a folder, -, a FIFO or a "
                   "device): wav (default), flac or ogg")
        ->check(CLI::IsMember({"wav", "flac", "ogg"}));
    app.add_option("--rate", options.rate_hz, "the render's sample rate, 8000 to 192000 (default 44100)")
        ->option_text("HZ")
        ->check(number_between(8000, 192000, true, false));
    app.add_option("--gain", options.gain_db, "sound level in dB, -30 to +20 (default 0)")
        ->option_text("DB")
        ->check(number_between(-30, 20, false));
    app.add_option("--transpose", options.transpose,
                   "shift the notes sounded by SEMITONES, -60 to +60 (the screen shows the file's; "
                   "FM drums keep their notes)")
        ->option_text("SEMITONES")
        ->check(number_between(-60, 60, true));
    app.add_option("--audio-driver", options.audio_driver,
                   "SDL's audio driver: pipewire, pulseaudio, alsa, dummy, ...")
        ->option_text("NAME");
    app.add_flag("--skip-unknown,!--no-skip-unknown", options.skip_unknown,
                 "skip system-exclusive events and unknown meta events instead of stopping "
                 "(--no-skip-unknown: stop, over the options file)");
}

// The option a word names, without an attached value (--render=x, -ox).
std::string option_name(const std::string &word) {
    if (word.rfind("--", 0) == 0)
        return word.substr(0, word.find('='));
    return word.size() >= 2 && word[0] == '-' ? word.substr(0, 2) : word;
}

// One line of the options file, parsed over what the lines before it set.
std::string parse_config_line(const ConfigLine &line, Options &options, Choices &choices) {
    for (const std::string &word : line.words)
        if (command_line_only.count(option_name(word)) != 0)
            return option_name(word) + " goes on the command line (the options file holds how songs "
                                       "play and sound, not files or targets)";
    CLI::App app;
    app.set_help_flag();
    add_play_options(app, options, choices);
    std::vector<std::string> words(line.words.rbegin(), line.words.rend()); // CLI11 takes them reversed
    try {
        app.parse(words);
    } catch (const CLI::ExtrasError &error) {
        return std::string(error.what()) + " (songs and targets go on the command line)";
    } catch (const CLI::ParseError &error) {
        return error.what();
    }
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
    bool no_config = false;

    CLI::App app{
        "Velkaro: a MIDI file player with a live event monitor.\n"
        "Plays each FILE (a Standard MIDI File) in turn, or the song on standard input (-).\n"
        "Defaults for the options that set how songs play and sound (--device, --opl-core,\n"
        "--screen, --format, --rate, --gain, --transpose, --audio-driver, --skip-unknown) are\n"
        "read from $XDG_CONFIG_HOME/velkaro/options (else ~/.config/velkaro/options): options\n"
        "as on the command line, split as a shell would, # comments; the command line wins.\n"
        "Exit status: 0 when every song played, 1 when a song could not be loaded or its\n"
        "file written (the others still play), 2 usage error, 203 out of memory,\n"
        "255 Ctrl-C, 128+n a signal (these three end the whole run).",
        "velkaro"};
    app.set_version_flag("-V,--version", "velkaro " VELKARO_VERSION);
    app.add_option("FILE", choices.files, "the songs, played one after another; - or none: standard input");
    app.add_option("-o,--render", options.render_path,
                   "render to OUT.wav (.flac, .ogg), a folder, - (standard output), a FIFO or a "
                   "device, on the virtual clock: no audio, no waiting")
        ->option_text("OUT.wav");
    app.add_option("--capture", options.capture_path,
                   "write the FM chip's register writes to OUT.vgm (VGM 1.51, YM3812); "
                   "needs --device fm or auto")
        ->option_text("OUT.vgm");
    app.add_option("--port-log", options.port_log_path,
                   "write every port access to FILE, one line each: time in us, R/W, port, "
                   "value (- is standard output, with --screen none)")
        ->option_text("FILE");
    app.add_flag("--no-audio", options.no_audio, "play in real time without sound");
    app.add_flag("--no-config", no_config, "do not read the options file");
    add_play_options(app, options, choices);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return result;
    } catch (const CLI::CallForVersion &) {
        std::cout << "velkaro " VELKARO_VERSION "\n";
        return result;
    } catch (const CLI::ParseError &error) {
        result.exit_code = usage_error(error.what());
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
