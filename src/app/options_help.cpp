// The help in the program's own words, folded for an 80-column terminal.
#include <algorithm>
#include <string>
#include <vector>

#include "app/options_shared.h"

namespace option_parts {

namespace {

constexpr std::size_t help_width = 79; // an 80-column terminal wraps none
constexpr std::size_t help_column = 35; // where the options' texts start

// The help's order; an option missing here comes after these, never left out.
const std::vector<std::string> help_order{
    "--device",   "--render", "--files-from", "--input-root", "--max-seconds", "--format", "--rate",      "--capture",      "--port-log",
    "--no-audio", "--opl-core", "--screen", "--gain",    "--transpose",    "--audio-driver",
    "--skip-unknown", "--gm", "--loop", "--fade", "--bank", "--chip", "--chips", "--no-config"};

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

} // namespace

// The help in the program's own words: every option the parser knows, with
// its text; none of the parser's own notation.
std::string help_text(const CLI::App &app) {
    std::string help = "Velkaro: a MIDI file player with a live event monitor.\n";
    // the mode a listener wants is the first choice, and not the default
    help += "General MIDI songs want --gm; the default plays as the program was written.\n\n";
    help_entry(help, "velkaro [options] [FILE...]",
               "no FILE (or -): the song is read from standard input; a folder stands for its "
               "MIDI files at any depth in the byte order of their paths (with --gm, or "
               "rendered into a FOLDER)");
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
                   "--rate, --gain, --transpose, --audio-driver, --skip-unknown, --gm, --loop, --fade, "
                   "--bank, --chip, --chips) are "
                   "read from "
                   "$XDG_CONFIG_HOME/velkaro/options (else ~/.config/velkaro/options): options as "
                   "on the command line, split as a shell would, # comments; the command line "
                   "wins.");
    help += "\n";
    help_paragraph(help,
                   "Keys with --gm: Space pauses and resumes; q or Esc ends the run; n or Page Down plays the next song, p or Page Up the previous; Left and Right seek 10 s back and on, Down and Up 60 s, Home to the start; + and - change the level in 1 dB steps (-30 to +20); the state shows the position against the song's length. Without --gm any key stops the song. Ctrl-Z suspends (fg plays on), Ctrl-C breaks off at once.");
    help += "\n";
    help_paragraph(help,
                   "Exit status: 0 when every song played, 1 when a song could not be loaded or "
                   "its file written (the others still play), 2 usage error, 203 out of memory, "
                   "255 Ctrl-C, 128+n a signal (these three end the whole run).");
    return help;
}

} // namespace option_parts
