// What the option parser's files share, and no one else: the option table
// and the run's parse (options.cpp), the help
// (options_help.cpp), the options file and the parser's refusals in the
// program's words (options_file.cpp), and the checks of what was given
// against each other, with the songs it names (options_checks.cpp).
#pragma once

#include <CLI/CLI.hpp>

#include <set>
#include <string>
#include <vector>

#include "app/options.h"

namespace option_parts {

// Where an option was given: on the command line (where is empty) or in
// the options file ("PATH line N").
struct GivenAt {
    bool given = false;
    std::string where;
};

// The options as words, before they are checked against each other.
struct Choices {
    std::string device = "speaker";
    std::string screen;
    std::string core = "nuked";
    std::string chip = "opl3";
    std::string chips = "1";
    std::string format;
    std::vector<std::string> files;
    std::string shard;     // --shard K/N as given
    std::string files_from; // --files-from: its songs follow those of the command line
    bool max_seconds_given = false;
    GivenAt loop, fade, bank, chip_at, chips_at; // General MIDI's own: refused without --gm
};

// A number in [low, high]: one that is not a number, or out of range, says
// which and gives the range (signed_range: "+1 to +20"; else "1 to 20").
CLI::Validator number_between(double low, double high, bool whole, bool signed_range = true);
// How songs play and sound: what the options file may hold.
void add_play_options(CLI::App &app, Options &options, Choices &choices);
// The option a word names, without an attached value (--render=x, -ox).
std::string option_name(const std::string &word);
// One of the names is a word of the command line (before any --).
bool given(int argc, char **argv, const std::set<std::string> &names);
// Notes where --loop, --fade, --bank, --chip and --chips were given, as the parse just done saw them.
void note_general_midi_options(const CLI::App &app, Choices &choices, const std::string &where);

std::string help_text(const CLI::App &app);

// The parser's own refusals, in the program's words.
std::string parse_error_text(const CLI::App &app, const CLI::ParseError &error);
// The first word the parser did not take. words: the line or the command line.
std::string unexpected_word(const CLI::App &app, const std::vector<std::string> &extras,
                            const std::vector<std::string> &words);
// The options file's settings, unless the run asks for none; a reason
// naming the file and the line when one cannot be taken.
std::string read_config(int argc, char **argv, Options &options, Choices &choices);

// Combinations refused before anything plays.
std::string conflict(const Options &options, const Choices &choices);
// --loop and --fade set how General MIDI's loops play, --bank what it
// sounds like: without --gm they are
// refused. no_gm_given: the command line said --no-gm, which turns off the
// options file's General MIDI settings with it (they are dropped).
std::string general_midi_needed(Options &options, const Choices &choices, bool no_gm_given);
bool is_folder(const std::string &path);
// Where the songs come from and where their renders go (options_inputs).
void add_input_options(CLI::App &app, Options &options, Choices &choices);
// --files-from's songs after the FILE arguments; a reason when the list cannot be read.
std::string read_listed_files(Choices &choices);
// A folder given as a FILE stands for its MIDI files at any depth, in the
// byte order of their paths (hidden ones left out, each folder entered
// once). False with a reason when a folder holds none or cannot be read.
bool expand_folders(std::vector<std::string> &files, std::string &error);
// --jobs, --manifest, --resume and --shard (options_batch.cpp).
void add_batch_options(CLI::App &app, Options &options, Choices &choices);
// Their values checked against the rest; a reason when they cannot go.
std::string batch_conflict(Options &options, const Choices &choices);
// Each song's render in the folder --render names: its path below the
// songs' common folder (or --input-root), the format's extension in place
// of its own. A song outside the root, or whose name another song of the
// run already takes, is refused alone (SongJob::refused).
void name_folder_renders(Options &options, const std::string &extension);
// The songs of the run from the FILE arguments, each with its render target.
// The FILE arguments are moved into the songs.
std::string plan_songs(Options &options, Choices &choices, bool format_on_command_line);

} // namespace option_parts
