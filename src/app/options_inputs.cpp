// Where the songs of a run come from and where their renders go: a list
// of files, folders walked whole, names kept relative to the inputs' root,
// and the render's limit of song time.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/file_list.h"
#include "app/options_shared.h"

namespace option_parts {

// Turns the paths a run is given into a flat list of songs, then gives each song its own file name
// under the render folder. Folders in the list are replaced by the songs a recursive walk finds in
// them, and other entries pass through untouched. Naming works on absolute, normalised path text:
// it settles one root for the whole run, then hangs each song's path below that root under the
// render folder. A song that cannot be placed is marked refused, and the rest go on.
bool is_folder(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void add_input_options(CLI::App &app, Options &options, Choices &choices) {
    app.add_option("--files-from", choices.files_from,
                   "play or render the songs a file lists, one path a line, any byte but newline "
                   "(- is standard input; empty lines skipped), after those named as FILE")
        ->option_text("LIST");
    app.add_option("--input-root", options.input_root,
                   "a render into a FOLDER keeps each song's path below DIR (default: the "
                   "folder all the songs are in), making folders as needed; a song outside DIR, "
                   "or whose name another song takes, is not rendered and the run goes on")
        ->option_text("DIR");
    app.add_option("--max-seconds", options.max_seconds,
                   "a render ends at this much song time, 1 to 864000 (default 21600: six "
                   "hours), and says so; its files hold the song up to there")
        ->option_text("S")
        ->check(number_between(1, 864000, false, false));
}

// An empty string means success, also when no list was asked for.
std::string read_listed_files(Choices &choices) {
    std::string error;
    if (!choices.files_from.empty() && !file_list_read(choices.files_from, choices.files, error))
        return error;
    return "";
}

namespace {

bool is_midi_name(const std::string &name) {
    std::string lower = name;
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 are where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t dot = lower.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = lower.substr(dot);
    return extension == ".mid" || extension == ".midi" || extension == ".rmi" || extension == ".kar";
}

// A folder walk: each folder entered once (by device and inode), so a
// symbolic link back up the tree is not followed round again.
struct Walk {
    std::set<std::pair<dev_t, ino_t>> entered;
    std::vector<std::string> songs;
    std::string error;
};

bool walk_folder(const std::string &folder, Walk &walk) {
    struct stat status {};
    // Both a folder that stat cannot reach and one already entered count as success and add
    // nothing. The insert comes before the descent, which is what ends a loop of links.
    if (stat(folder.c_str(), &status) != 0 || !walk.entered.insert({status.st_dev, status.st_ino}).second)
        return true;
    std::error_code failure;
    // Inner folders are collected first and walked after the loop, when this folder's iterator is
    // gone, so open directory handles do not pile up with depth.
    std::vector<std::string> folders;
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    // The error_code overloads keep the iterator from throwing. An error ends the loop just as the
    // end of the folder does, so failure has to be looked at afterwards.
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        std::string name = entry->path().filename().string();
        if (name[0] == '.') // hidden files and folders are not the collection's
            continue;
        std::string path = prefix + name;
        // The folder test comes first: a folder called "live.mid" is walked, not listed as a song.
        if (is_folder(path))
            folders.push_back(path);
        else if (is_midi_name(name))
            walk.songs.push_back(path);
    }
    if (failure) {
        walk.error = folder + ": cannot be read (" + failure.message() + ")";
        return false;
    }
    // One unreadable inner folder fails the whole walk, and its error is the one reported.
    for (const std::string &inner : folders)
        if (!walk_folder(inner, walk))
            return false;
    return true;
}

// The folder's MIDI files at any depth, in the byte order of their paths.
bool folder_songs(const std::string &folder, std::vector<std::string> &songs, std::string &error) {
    Walk walk;
    if (!walk_folder(folder, walk)) {
        error = walk.error;
        return false;
    }
    if (walk.songs.empty()) {
        error = folder + ": no MIDI files in this folder (.mid, .midi, .rmi, .kar)";
        return false;
    }
    // Only this walk's songs are sorted, so the order of the arguments themselves stays as given.
    std::sort(walk.songs.begin(), walk.songs.end()); // std::string compares bytes as unsigned
    songs.insert(songs.end(), walk.songs.begin(), walk.songs.end());
    return true;
}

} // namespace

bool expand_folders(std::vector<std::string> &files, std::string &error) {
    std::vector<std::string> songs;
    songs.reserve(files.size());
    for (std::string &file : files) {
        // "-" is tested first, so it stays standard input even if a folder has that name.
        if (file == "-" || !is_folder(file))
            songs.push_back(std::move(file));
        else if (!folder_songs(file, songs, error))
            return false;
    }
    // Entries are moved out one by one, so after a false return files may hold emptied strings and
    // is not to be used.
    files = std::move(songs);
    return true;
}

namespace {

// Works on the text alone: "." and ".." are folded, but symbolic links are not resolved. The
// trailing slash goes so that a root compares alike however it was typed; "/" itself stays.
std::string absolute_path(const std::string &path) {
    std::error_code failure;
    std::filesystem::path whole = std::filesystem::absolute(path, failure);
    std::string normal = (failure ? std::filesystem::path(path) : whole).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::string folder_of(const std::string &path) {
    std::size_t slash = path.find_last_of('/');
    // For "/a.mid" the cut would give "", which name_folder_renders reads as no root yet.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The longest folder both are in, whole names only.
std::string common_folder(const std::string &a, const std::string &b) {
    std::size_t n = std::min(a.size(), b.size()), i = 0, whole = 0;
    for (; i < n && a[i] == b[i]; ++i)
        whole = a[i] == '/' ? i : whole;
    // When one path runs out, it counts whole only if the other ends there too or goes on with a
    // slash: "/m/a" and "/m/a/b" give "/m/a", but "/m/a" and "/m/ab" fall back to "/m".
    if (i == n && (a.size() == b.size() || (a.size() > n ? a[n] : b[n]) == '/'))
        whole = n;
    return whole == 0 ? "/" : a.substr(0, whole);
}

// The render's name in a folder: the song's name with the format's extension.
std::string render_name(const std::string &file, const std::string &extension) {
    std::string name = file.empty() ? "stdin" : file.substr(file.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    // A leading dot starts no extension: "a.b.mid" becomes "a.b.wav", while ".mid" becomes
    // ".mid.wav".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name + "." + extension;
}

std::string song_name(const SongJob &job) { return job.file.empty() ? "standard input" : job.file; }

// The path below root ("" when it is not below it).
bool below(const std::string &path, const std::string &root, std::string &relative) {
    // The closing slash keeps "/m/ab" from passing as below "/m/a".
    std::string prefix = root == "/" ? root : root + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    relative = path.substr(prefix.size());
    return true;
}

} // namespace

void name_folder_renders(Options &options, const std::string &extension) {
    std::string root;
    bool root_given = !options.input_root.empty();
    if (root_given)
        root = absolute_path(options.input_root);
    // The root must be final before any song is named, hence a pass of its own. Standard input has
    // no folder and refused songs are not rendered, so neither widens it.
    for (std::size_t i = 0; i < options.songs.size(); ++i) {
        const SongJob &job = options.songs[i];
        if (job.file.empty() || !job.refused.empty())
            continue;
        if (!root_given) {
            std::string folder = folder_of(absolute_path(job.file));
            root = root.empty() ? folder : common_folder(root, folder);
        }
    }
    // each target's first song; the views are of the songs' own render paths, set once
    std::unordered_map<std::string_view, std::size_t> targets;
    targets.reserve(options.songs.size());
    for (std::size_t i = 0; i < options.songs.size(); ++i) {
        SongJob &job = options.songs[i];
        if (!job.refused.empty())
            continue;
        std::string relative = render_name(job.file, extension);
        if (!job.file.empty()) {
            std::string below_root;
            if (!below(absolute_path(job.file), root, below_root)) {
                job.refused = job.file + ": not below the input root " + options.input_root + "; not rendered";
                continue;
            }
            // With root "/m", "/m/x/a.mid" leaves "x/a.mid" and renders to "x/a.wav" in the render
            // folder; a song directly in the root needs no folders made.
            std::size_t slash = below_root.find_last_of('/');
            if (slash != std::string::npos) {
                relative = below_root.substr(0, slash + 1) + relative;
                job.make_folders = true;
            }
        }
        job.render_path = options.render_path + "/" + relative;
        // emplace leaves an existing entry alone, so the first song keeps the name and each later
        // one is refused, naming that first song. Standard input takes part too, as "stdin" with
        // the extension.
        auto [first, fresh] = targets.emplace(job.render_path, i);
        if (!fresh) {
            job.refused = song_name(job) + ": would render to " + job.render_path + " as " +
                          song_name(options.songs[first->second]) + " does; not rendered";
            job.make_folders = false;
        }
    }
}

} // namespace option_parts
