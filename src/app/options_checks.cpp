// What was given, checked against itself before anything plays: the
// combinations refused, General MIDI's own options, the songs and their
// render targets, folders given as songs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/options_shared.h"
#include "frontends/render/audio_render.h"

namespace option_parts {

namespace {

const std::map<std::string, RenderFormat> format_names{
    {"wav", RenderFormat::wav}, {"flac", RenderFormat::flac}, {"ogg", RenderFormat::ogg}};

} // namespace

std::string general_midi_needed(Options &options, const Choices &choices, bool no_gm_given) {
    if (options.general_midi)
        return "";
    const char *uses[] = {"--loop plays a General MIDI song's loop", "--fade fades a looping General MIDI song",
                          "--bank sets General MIDI's FM instruments", "--chip chooses the chip General MIDI plays on",
                          "--chips sets how many chips General MIDI plays on"};
    const GivenAt *at[] = {&choices.loop, &choices.fade, &choices.bank, &choices.chip_at, &choices.chips_at};
    for (int i = 0; i < 5; ++i) {
        if (!at[i]->given || (no_gm_given && !at[i]->where.empty()))
            continue;
        return (at[i]->where.empty() ? "" : at[i]->where + ": ") + uses[i] + ": it needs --gm";
    }
    // the options file's General MIDI settings go with the --gm that --no-gm turned off
    options.loop_count = Options{}.loop_count;
    options.fade_s = Options{}.fade_s;
    options.bank_path = Options{}.bank_path;
    return "";
}

namespace {

bool is_midi_name(const std::string &name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t dot = lower.find_last_of('.');
    if (dot == std::string::npos || lower[0] == '.') // hidden files are no songs of the folder
        return false;
    std::string extension = lower.substr(dot);
    return extension == ".mid" || extension == ".midi" || extension == ".rmi" || extension == ".kar";
}

// The folder's MIDI files in name order, or false with why there are none.
bool folder_songs(const std::string &folder, std::vector<std::string> &songs, std::string &error) {
    std::error_code failure;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        std::string name = entry->path().filename().string();
        if (is_midi_name(name) && !entry->is_directory(failure))
            names.push_back(name);
    }
    if (failure) {
        error = folder + ": cannot be read (" + failure.message() + ")";
        return false;
    }
    if (names.empty()) {
        error = folder + ": no MIDI files in this folder (.mid, .midi, .rmi, .kar)";
        return false;
    }
    std::sort(names.begin(), names.end());
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string &name : names)
        songs.push_back(prefix + name);
    return true;
}

} // namespace

bool expand_folders(std::vector<std::string> &files, std::string &error) {
    std::vector<std::string> songs;
    for (const std::string &file : files) {
        struct stat status {};
        if (file == "-" || stat(file.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            songs.push_back(file);
        else if (!folder_songs(file, songs, error))
            return false;
    }
    files = songs;
    return true;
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
    if (choices.chip_at.given && choices.chip == "opl3" && choices.core == "mame")
        return "--chip opl3 needs a core that can be an OPL3: --opl-core nuked (mame is an OPL2 only)";
    // two chips are two OPL3s: an OPL2 asked for, or a core without an OPL3, cannot be them
    if (choices.chips == "2" && choices.chip == "opl2")
        return "--chips 2 plays on two OPL3s: it cannot go with --chip opl2";
    if (choices.chips == "2" && choices.core == "mame")
        return "--chips 2 needs a core that can be an OPL3: --opl-core nuked (mame is an OPL2 only)";
    if (options.capture_path == "-")
        return "--capture needs a file name (standard output is for --port-log and --render)";
    if (!options.capture_path.empty() && choices.device == "speaker")
        return "--capture writes VGM, which has no PC speaker chip: use --device fm, "
               "or record the speaker's ports with --port-log FILE";
    return "";
}

namespace {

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

} // namespace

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

} // namespace option_parts
