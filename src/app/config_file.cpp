/*
 * Finds the options file and splits its lines into words. config_file_read numbers the lines and
 * hands each one to config_split_line, which moves a Splitter along it; the take_ helpers each
 * consume one quoted or escaped piece and leave the position just past it. They fail with a bare
 * reason, to which config_file_read adds the path and the line number.
 */
#include "app/config_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Inside double quotes a backslash escapes only what the shell lets it.
bool escapable_in_double_quotes(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

// in_word is kept apart from word because '' starts a word that is still empty, and that word must
// be pushed all the same.
struct Splitter {
    const std::string& line;
    std::size_t at = 0;
    std::string word;
    bool in_word = false;
};

bool take_single_quoted(Splitter& s, std::string& error) {
    std::size_t end = s.line.find('\'', s.at + 1);
    if (end == std::string::npos) {
        error = "a single quote is not closed";
        return false;
    }
    s.word += s.line.substr(s.at + 1, end - s.at - 1);
    s.at = end + 1;
    return true;
}

bool take_double_quoted(Splitter& s, std::string& error) {
    for (++s.at; s.at < s.line.size(); ++s.at) {
        char c = s.line[s.at];
        if (c == '"') {
            ++s.at;
            return true;
        }
        // Before any other character the backslash stays: inside the quotes a\n keeps its three
        // characters, while a\$ becomes a$.
        if (c == '\\' && s.at + 1 < s.line.size() && escapable_in_double_quotes(s.line[s.at + 1]))
            c = s.line[++s.at];
        s.word += c;
    }
    error = "a double quote is not closed";
    return false;
}

bool take_escaped(Splitter& s, std::string& error) {
    if (s.at + 1 >= s.line.size()) {
        error = "a backslash at the end of the line (an option goes on one line)";
        return false;
    }
    s.word += s.line[s.at + 1];
    s.at += 2;
    return true;
}

} // namespace

std::string config_file_path(const char* xdg_config_home, const char* home) {
    // the XDG rule: a relative XDG_CONFIG_HOME is invalid and is ignored
    if (xdg_config_home != nullptr && xdg_config_home[0] == '/')
        return std::string(xdg_config_home) + "/velkaro/options";
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.config/velkaro/options";
    return "";
}

bool config_split_line(const std::string& line, std::vector<std::string>& words, std::string& error) {
    Splitter s{line, 0, {}, false};
    words.clear();
    while (s.at < line.size()) {
        char c = line[s.at];
        if (is_blank(c)) {
            if (s.in_word)
                words.push_back(s.word);
            s.word.clear();
            s.in_word = false;
            ++s.at;
            continue;
        }
        if (c == '#' && !s.in_word)
            break; // a comment starts only where a word could
        // Pieces that touch join into one word: a'b c'"d" becomes the single word ab cd.
        bool ok = c == '\'' ? take_single_quoted(s, error)
                  : c == '"' ? take_double_quoted(s, error)
                  : c == '\\' ? take_escaped(s, error)
                              : (s.word += c, ++s.at, true);
        if (!ok)
            return false;
        s.in_word = true;
    }
    if (s.in_word)
        words.push_back(s.word);
    return true;
}

bool config_file_read(const std::string& path, ConfigFile& file, std::string& error) {
    // The path is set before the file is opened, so the caller has it for messages; lines left
    // from an earlier read are dropped.
    file = {path, {}};
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        ConfigLine line{number, {}};
        std::string why;
        if (!config_split_line(text, line.words, why)) {
            error = path + " line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (!line.words.empty())
            file.lines.push_back(line);
    }
    // getline ends the loop the same way at the end of the file and on a failed read; bad() tells
    // the two apart.
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}
