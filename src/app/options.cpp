#include "app/options.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "frontends/render/audio_render.h"

namespace {

const std::map<std::string, uint8_t> device_names{{"speaker", 2}, {"fm", 4}, {"auto", 6}};
const std::map<std::string, OplCore> core_names{
    {"nuked", OplCore::nuked}, {"mame", OplCore::mame}, {"none", OplCore::none}};
const std::map<std::string, ScreenMode> screen_names{
    {"text", ScreenMode::text}, {"ansi", ScreenMode::ansi}, {"none", ScreenMode::none}};

int usage_error(const std::string &message) {
    std::cerr << "velkaro: " << message << "; try --help\n" << std::flush;
    return exit_usage;
}

// Combinations refused before anything plays.
std::string conflict(const Options &options, const std::string &device, const std::string &screen) {
    if (options.port_log_path == "-" && screen != "none")
        return "--port-log - writes to standard output: it needs --screen none";
    if (options.capture_path == "-")
        return "--capture needs a file name (standard output is for --port-log)";
    if (!options.capture_path.empty() && device == "speaker")
        return "--capture writes VGM, which has no PC speaker chip: use --device fm, "
               "or record the speaker's ports with --port-log FILE";
    return "";
}

bool is_folder(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The render's name in a folder: the song's name with the format's extension.
std::string render_name(const std::string &file, const std::string &format) {
    std::string name = file.empty() ? "stdin" : file.substr(file.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name + "." + format;
}

// The songs of the run from the FILE arguments ("-" is standard input), each
// with its render target; a reason when they cannot go together.
std::string plan_songs(Options &options, const std::vector<std::string> &files,
                       const std::string &format) {
    std::vector<std::string> names = files.empty() ? std::vector<std::string>{"-"} : files;
    bool several = names.size() > 1;
    if (several && (!options.capture_path.empty() || !options.port_log_path.empty()))
        return "--capture and --port-log take one song at a time";
    bool into_folder = !options.render_path.empty() && is_folder(options.render_path);
    if (several && !options.render_path.empty() && !into_folder)
        return "several songs render into a folder: --render must name an existing folder";
    if (!format.empty() && !into_folder)
        return "--format is for renders into a folder; a render file's type comes from its name";
    if (!options.render_path.empty() && !into_folder && render_format_for(options.render_path) == RenderFormat::none)
        return "cannot render to \"" + options.render_path +
               "\": unsupported file type (supported: .wav, .flac, .ogg)";
    std::set<std::string> targets;
    int from_stdin = 0;
    for (const std::string &name : names) {
        SongJob job{name == "-" ? "" : name, options.render_path};
        from_stdin += job.file.empty() ? 1 : 0;
        if (into_folder) {
            job.render_path =
                options.render_path + "/" + render_name(job.file, format.empty() ? "wav" : format);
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
    std::string device = "speaker";
    std::string screen;
    std::string core = "nuked";
    std::vector<std::string> files;
    std::string format;

    CLI::App app{
        "Velkaro: a MIDI file player with a live event monitor.\n"
        "Plays each FILE (a Standard MIDI File) in turn, or the song on standard input (-).\n"
        "Exit status: 0 when every song played, 1 when a song could not be loaded or its\n"
        "file written (the others still play), 2 usage error, 203 out of memory,\n"
        "255 Ctrl-C, 128+n a signal (these three end the whole run).",
        "velkaro"};
    app.set_version_flag("-V,--version", "velkaro " VELKARO_VERSION);
    app.add_option("FILE", files, "the songs, played one after another; - or none: standard input");
    app.add_option("-d,--device", device, "speaker, fm or auto (FM when found, else speaker)")
        ->check(CLI::IsMember({"speaker", "fm", "auto"}));
    app.add_option("-o,--render", options.render_path,
                   "render to OUT.wav (.flac, .ogg) on the virtual clock: no audio, no waiting")
        ->option_text("OUT.wav");
    app.add_option("--format", format,
                   "the type of renders into a folder: wav (default), flac or ogg")
        ->check(CLI::IsMember({"wav", "flac", "ogg"}));
    app.add_option("--capture", options.capture_path,
                   "write the FM chip's register writes to OUT.vgm (VGM 1.51, YM3812); "
                   "needs --device fm or auto")
        ->option_text("OUT.vgm");
    app.add_option("--port-log", options.port_log_path,
                   "write every port access to FILE, one line each: time in us, R/W, port, "
                   "value (- is standard output, with --screen none)")
        ->option_text("FILE");
    app.add_flag("--no-audio", options.no_audio, "play in real time without sound");
    app.add_option("--opl-core", core,
                   "the FM chip's sound: nuked (default), mame, or none (no FM chip is found)")
        ->check(CLI::IsMember({"nuked", "mame", "none"}));
    app.add_option("--screen", screen,
                   "print the final screen as text, ansi or none (no full screen)")
        ->check(CLI::IsMember({"text", "ansi", "none"}));
    app.add_option("--gain", options.gain_db, "sound level in dB, -30 to +20 (default 0)")
        ->option_text("DB")
        ->check(CLI::Range(-30.0, 20.0));
    app.add_option("--transpose", options.transpose,
                   "shift the notes sounded by SEMITONES, -60 to +60 (the screen shows the file's; "
                   "FM drums keep their notes)")
        ->option_text("SEMITONES")
        ->check(CLI::Range(-60, 60));
    app.add_option("--audio-driver", options.audio_driver,
                   "SDL's audio driver: pipewire, pulseaudio, alsa, dummy, ...")
        ->option_text("NAME");
    app.add_flag("--skip-unknown", options.skip_unknown,
                 "skip system-exclusive events and unknown meta events instead of stopping");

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
    bool reads_stdin = files.empty() || std::find(files.begin(), files.end(), "-") != files.end();
    if (reads_stdin && stdin_is_terminal) {
        result.exit_code = usage_error("no song given (name a FILE or pipe one in)");
        return result;
    }
    if (std::string why = conflict(options, device, screen); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    if (std::string why = plan_songs(options, files, format); !why.empty()) {
        result.exit_code = usage_error(why);
        return result;
    }
    options.device_flags = device_names.at(device);
    options.opl_core = core_names.at(core);
    if (!screen.empty())
        options.screen = screen_names.at(screen);
    result.run = true;
    return result;
}
