// What was given, checked against itself before anything plays: the
// combinations refused, General MIDI's own options, the songs and their
// render targets, folders given as songs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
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
    if (choices.max_seconds_given && options.render_path.empty())
        return "--max-seconds limits a render's song time: it needs --render";
    if (options.capture_path == "-")
        return "--capture needs a file name (standard output is for --port-log and --render)";
    if (!options.capture_path.empty() && choices.device == "speaker")
        return "--capture writes VGM, which has no PC speaker chip: use --device fm, "
               "or record the speaker's ports with --port-log FILE";
    return "";
}

namespace {

// A FIFO or a device: written straight through, its type not in its name.
bool is_stream(const std::string &path) {
    struct stat status {};
    return path == "-" || (stat(path.c_str(), &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)));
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
std::string plan_songs(Options &options, Choices &choices, bool format_on_command_line) {
    std::vector<std::string> stdin_only{"-"};
    std::vector<std::string> &names = choices.files.empty() ? stdin_only : choices.files;
    bool several = names.size() > 1;
    if (several && (!options.capture_path.empty() || !options.port_log_path.empty()))
        return "--capture and --port-log take one song at a time";
    RenderPlan plan;
    if (std::string why = plan_render(options, choices, format_on_command_line, several, plan); !why.empty())
        return why;
    if (!options.input_root.empty() && !plan.into_folder)
        return "--input-root sets the names of renders into a folder: it needs --render FOLDER";
    int from_stdin = choices.files_from == "-" ? 1 : 0;
    options.songs.reserve(names.size());
    for (std::string &name : names) { // moved: a list of a million songs is held once
        SongJob job{name == "-" ? "" : std::move(name), options.render_path,
                    plan.stream ? plan.format : RenderFormat::none};
        from_stdin += job.file.empty() ? 1 : 0;
        if (job.file.find('\0') != std::string::npos) // a list's line: the system would read a shorter name
            job.refused = "a listed name holds a NUL byte, which no file's name can: not played";
        options.songs.push_back(std::move(job));
    }
    names = {};
    if (plan.into_folder)
        name_folder_renders(options, format_extension(plan.format));
    if (from_stdin > 1)
        return "standard input (-) can be read only once";
    return "";
}

} // namespace option_parts
