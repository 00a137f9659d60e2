// The options file's lines parsed as the command line's options, and the
// parser's refusals in the program's words for both.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/options_shared.h"

namespace option_parts {

namespace {

// Options that name files or targets, or steer this one run: the command
// line's only, never the options file's.
const std::set<std::string> command_line_only{"-o",         "--render",  "--capture", "--port-log",
                                              "--no-audio", "--no-config", "-h",      "--help",
                                              "-V",         "--version"};

} // namespace

namespace {

bool is_flag(const CLI::Option &option) { return option.get_expected_max() == 0; }

bool takes_no_value(const CLI::App &app, const std::string &word) {
    const CLI::Option *option = app.get_option_no_throw(word);
    return option != nullptr && is_flag(*option);
}

} // namespace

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

namespace {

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
std::string parse_config_line(const ConfigLine &line, const std::string &where, Options &options,
                              Choices &choices) {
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
    note_general_midi_options(app, choices, where);
    return "";
}

} // namespace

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
    for (const ConfigLine &line : file.lines) {
        std::string where = file.path + " line " + std::to_string(line.number);
        if (std::string why = parse_config_line(line, where, options, choices); !why.empty())
            return where + ": " + why;
    }
    return "";
}


} // namespace option_parts
