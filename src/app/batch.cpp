// The batch's parent: workers started and reaped, what each printed passed
// on in the list's order, the manifest's lines, the progress line and the
// end of the run as the songs' own run would end it.
#include "app/batch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/bank_load.h"
#include "app/batch_plan.h"
#include "app/batch_progress.h"
#include "app/manifest.h"
#include "frontends/posix/real_clock.h"
#include "frontends/session/song_session.h"
#include "machine/pc/breaks.h"
#include "machine/program/main_program.h"

namespace {

// A worker goes from waiting to running to done to told; a song passed over goes straight from
// waiting to done.
enum class Stage : uint8_t { waiting, running, done, told };

// Songs are told in the list's order: past a slow song, at most this many
// more start, so what waits to be told stays bounded.
constexpr std::size_t songs_ahead = 4096;

// The descriptors are open only while the worker runs; -1 means closed. The pid stays after the
// end, so it names a live process only in the running stage.
struct Worker {
    Stage stage = Stage::waiting;
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1, report_fd = -1; // memory files the worker writes
    std::string out, err, report; // what they held, read as the worker ends (its files closed)
    int64_t start_ns = 0, end_ns = 0;
    int status = 0;
};

struct BatchState {
    std::vector<BatchSong> songs;
    std::vector<Worker> workers; // one a song
    // next_start is the first song not yet started, next_told the first not yet told; next_told
    // never overtakes next_start.
    std::size_t next_start = 0, next_told = 0;
    int running = 0;
    int jobs = 1;
    int signal_fd = -1;
    sigset_t old_mask{};
    int stop_signal = 0;   // a signal ends the batch: no new song starts
    bool cannot_start = false; // no worker could be made: the running ones end, no more start
    int manifest_fd = -1;
    int code = 0;          // the run's exit code so far
    int written = 0, failed = 0, stopped_early = 0;
    int limited = 0; // of those written: cut at the render's limit
    BatchProgress progress;
    std::set<std::string> once_told; // notices said once a run, and so not again
};
BatchState batch;

// Carries on after a partial write or an interrupted one. On any other error the rest of the text
// is dropped without a word.
void write_all(int fd, const std::string &text) {
    for (std::size_t at = 0; at < text.size();) {
        ssize_t wrote = write(fd, text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        at += static_cast<std::size_t>(wrote);
    }
}

std::string read_memory_file(int fd) {
    std::string text;
    char buffer[65536];
    // Reads at its own offset with pread: the worker's descriptor shares its file position with
    // this one, and the worker's writes have moved it to the end.
    for (off_t at = 0;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// Counts the processors this process may run on, not those the machine has, so a run confined to
// two of them gets two workers. One worker if that cannot be found out.
int default_jobs() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&cpus));
}

// --- a worker ---

[[noreturn]] void become_worker(const Options &options, std::size_t index, const Worker &worker, pid_t parent) {
    // the batch's own handling is the parent's: the song's run sets its own
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE})
        std::signal(sig, SIG_DFL);
    // The mask is inherited through fork, so the signals are still blocked here. Lifting it after
    // the handlers are back to default lets a signal that came in between take its usual effect.
    sigprocmask(SIG_SETMASK, &batch.old_mask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM); // a parent killed outright takes its workers along
    // The parent may have died before the prctl call, and then no signal would ever come. A
    // changed parent pid shows that case.
    if (getppid() != parent)
        _exit(128 + SIGTERM);
    close(batch.signal_fd);
    if (batch.manifest_fd >= 0)
        close(batch.manifest_fd);
    dup2(worker.out_fd, STDOUT_FILENO);
    dup2(worker.err_fd, STDERR_FILENO);
    batch_worker_run(options, index, worker.report_fd);
}

void close_files(Worker &worker) {
    for (int *fd : {&worker.out_fd, &worker.err_fd, &worker.report_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Memory files rather than pipes: a worker never blocks on a full pipe while the parent is busy
// elsewhere. On failure the files already made are closed and the stage stays waiting, so the song
// is not told.
bool start_worker(const Options &options, std::size_t at) {
    Worker &worker = batch.workers[at];
    worker.out_fd = memfd_create("velkaro-out", MFD_CLOEXEC);
    worker.err_fd = memfd_create("velkaro-err", MFD_CLOEXEC);
    worker.report_fd = memfd_create("velkaro-report", MFD_CLOEXEC);
    if (worker.out_fd < 0 || worker.err_fd < 0 || worker.report_fd < 0) {
        close_files(worker);
        return false;
    }
    pid_t parent = getpid();
    worker.start_ns = monotonic_ns();
    worker.pid = fork();
    if (worker.pid < 0) {
        close_files(worker);
        return false;
    }
    // The child does not come back from here, so the stage and the running count below are changed
    // in the parent only.
    if (worker.pid == 0)
        become_worker(options, batch.songs[at].index, worker, parent);
    worker.stage = Stage::running;
    ++batch.running;
    return true;
}

void reap_workers() {
    int status = 0;
    // Goes on until no ended child is left, because several ends can be merged into a single
    // SIGCHLD. WNOHANG keeps it from waiting for those still running.
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
        for (Worker &worker : batch.workers)
            if (worker.pid == pid && worker.stage == Stage::running) {
                worker.stage = Stage::done;
                worker.status = status;
                worker.end_ns = monotonic_ns();
                // a song told later, after a slow one before it, holds no descriptor meanwhile
                worker.out = read_memory_file(worker.out_fd);
                worker.err = read_memory_file(worker.err_fd);
                worker.report = read_memory_file(worker.report_fd);
                close_files(worker);
                --batch.running;
                break;
            }
}

// --- what a song's end records ---

std::string signal_text(int sig) {
    const char *name = strsignal(sig);
    return "the worker was ended by signal " + std::to_string(sig) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

// The song's lines on stderr without the program's prefix.
std::vector<std::string> notices_of(const std::string &err) {
    std::vector<std::string> notices;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? err.size() : end + 1;
        if (line.rfind("velkaro: ", 0) == 0)
            line.erase(0, 9);
        if (!line.empty())
            notices.push_back(line);
    }
    return notices;
}

struct SongEnd {
    std::string outcome; // empty: the song was cut off by the batch's own stop; no line
    std::string error;
    int code = 0;
};

// Works out what a song came to from exit status, report and notices. A worker ended by a signal
// or broken off gets an empty outcome if the batch is stopping, and failed otherwise. One that
// finished normally during a stop still gets its proper outcome.
SongEnd song_end(const Worker &worker, const WorkerReport &report, const std::vector<std::string> &notices) {
    SongEnd end;
    int status = worker.status;
    // 0 also stands in for a worker killed by a signal, but that case returns first, so further
    // down 0 means a real exit with 0.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    // a worker's run ends with 128 + n on the terminating signals it catches
    bool caught = code == 128 + SIGTERM || code == 128 + SIGHUP;
    if (WIFSIGNALED(status) || caught) {
        if (batch.stop_signal != 0)
            return end;
        return {"failed", signal_text(caught ? code - 128 : WTERMSIG(status)), exit_failure};
    }
    if (code == exit_break)
        return batch.stop_signal != 0 ? end : SongEnd{"failed", "the worker was broken off (Ctrl-C)", exit_failure};
    // Exit code 0 is not enough: the report must be complete as well. Stopped early takes
    // precedence over the limit when both are set.
    if (code == 0 && report.complete)
        return {report.stopped_early ? "stopped early" : report.limit ? "limit" : "written", "", 0};
    end.outcome = "failed";
    end.code = exit_failure;
    // The last notice is taken as the cause; a general text is made up only when the song printed
    // nothing.
    end.error = !notices.empty() ? notices.back() : code == 0 ? "the worker said nothing of its files"
                                                               : "the worker ended with exit code " + std::to_string(code);
    return end;
}

// A song cut at the limit counts as written and as limited. Songs with an empty outcome must not
// get here, as they would count as written.
void count(const SongEnd &end) {
    if (end.outcome == "failed")
        ++batch.failed;
    else if (end.outcome == "stopped early")
        ++batch.stopped_early;
    else
        ++batch.written;
    batch.limited += end.outcome == "limit";
    batch.code = std::max(batch.code, end.code);
}

// The song's stdout and stderr as its run printed them, and its manifest line.
void tell(const Options &options, std::size_t at) {
    Worker &worker = batch.workers[at];
    worker.stage = Stage::told;
    const BatchSong &song = batch.songs[at];
    // No worker ran for this song, so there is nothing to print and no manifest line to add; it
    // only counts as written.
    if (song.passed_over) {
        ++batch.written;
        return;
    }
    std::string out = std::move(worker.out), err = std::move(worker.err);
    WorkerReport report = batch_read_report(worker.report);
    worker.report.clear();
    const SongJob &job = options.songs[song.index];
    std::vector<std::string> notices = notices_of(err);
    SongEnd end = song_end(worker, report, notices);
    std::vector<std::string> targets = batch_song_outputs(options, job);
    if (WIFSIGNALED(worker.status))
        batch_remove_temporaries(targets); // what output_file would have removed
    // The first song to report a notice keeps it; later ones lose that line from stderr. The 10 is
    // the nine characters of the prefix plus the newline. The notices were taken from err before
    // this, so each song's manifest line still has it.
    if (!report.once.empty() && !batch.once_told.insert(report.once).second)
        if (std::size_t at = err.find("velkaro: " + report.once + "\n"); at != std::string::npos)
            err.erase(at, report.once.size() + 10);
    // Texts beginning with "the worker" are made up in song_end and were never printed by the
    // song, so they are added here. An error taken from its notices is in err already.
    if (!end.outcome.empty() && end.error.rfind("the worker", 0) == 0)
        err += "velkaro: " + (job.file.empty() ? std::string("<stdin>") : job.file) + ": " + end.error + "\n";
    batch_progress_clear(batch.progress);
    write_all(STDOUT_FILENO, out);
    write_all(STDERR_FILENO, err);
    if (end.outcome.empty())
        return;
    count(end);
    if (batch.manifest_fd < 0)
        return;
    std::vector<ManifestOutput> outputs;
    // Targets and reported outputs are matched by position, so both must be in the same order; the
    // shorter list sets the end. A failed song lists no outputs.
    for (std::size_t i = 0; end.outcome != "failed" && i < targets.size() && i < report.outputs.size(); ++i)
        if (report.outputs[i].second != "-")
            outputs.push_back({targets[i], report.outputs[i].first, report.outputs[i].second});
    std::string members = manifest_song_members(outputs, report.length_ms, report.clipped_samples, notices,
                                                end.outcome, end.error);
    // Nanoseconds to whole milliseconds, rounded down: 2,345,678,901 becomes 2345. The end is the
    // moment the worker was reaped.
    auto wall_ms = static_cast<uint64_t>((worker.end_ns - worker.start_ns) / 1'000'000);
    write_all(batch.manifest_fd, manifest_line(job.file.empty() ? "-" : job.file, song.input_sha256, members, wall_ms)); // one write: O_APPEND
}

// Songs are told in the list's order; a stop tells every song that ended.
void tell_ended(const Options &options) {
    // Stops at the first song still waiting or running: with 0 done, 1 running and 2 done, only 0
    // is told, and 2 is held back until 1 has ended.
    for (; batch.next_told < batch.songs.size(); ++batch.next_told) {
        Stage stage = batch.workers[batch.next_told].stage;
        if (stage != Stage::done && stage != Stage::told)
            break;
        if (stage == Stage::done)
            tell(options, batch.next_told);
    }
    if ((batch.stop_signal != 0 || batch.cannot_start) && batch.running == 0)
        for (std::size_t at = batch.next_told; at < batch.songs.size(); ++at)
            if (batch.workers[at].stage == Stage::done)
                tell(options, at);
}

// --- the run ---

void take_signals() {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the loop ends once no signal is pending.
    while (read(batch.signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        int sig = static_cast<int>(info.ssi_signo);
        if (sig == SIGCHLD)
            continue;
        // Only the first stopping signal is passed on to the workers; a later one just replaces
        // stop_signal, which decides the exit code. Only running workers are sent it, since the
        // pid of a reaped one may belong to another process by now.
        if (batch.stop_signal == 0)
            for (const Worker &worker : batch.workers)
                if (worker.stage == Stage::running)
                    kill(worker.pid, SIGTERM); // each removes its temporary files
        batch.stop_signal = sig;
    }
    reap_workers();
}

bool open_manifest(const Options &options, std::string &error) {
    const std::string &path = options.batch.manifest_path;
    if (path.empty())
        return true;
    // A resumed run adds to the lines already there; any other run empties the file first.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (options.batch.resume ? 0 : O_TRUNC);
    batch.manifest_fd = open(path.c_str(), flags, 0666);
    if (batch.manifest_fd < 0)
        error = "cannot write the manifest \"" + path + "\": " + std::strerror(errno);
    return batch.manifest_fd >= 0;
}

// The manifest is opened last, because opening may empty it: a bad bank ends the run with the old
// manifest untouched. The bank loaded here serves only as a test and is dropped again.
bool prepare(const Options &options, std::string &error) {
    if (!options.bank_path.empty()) { // one bad bank fails the run, not each song
        GmBank bank;
        std::string notice;
        if (!bank_load(options.bank_path, bank, error, notice))
            return false;
    }
    batch.songs = batch_plan_songs(options);
    if (options.batch.resume) {
        std::vector<std::string> notices;
        bool read = batch_resume(options, batch.songs, notices, error);
        for (const std::string &notice : notices)
            write_all(STDERR_FILENO, "velkaro: " + notice + "\n");
        if (!read)
            return false;
        std::vector<std::string> targets{options.batch.manifest_path}; // a rewrite cut short leaves one too
        for (const BatchSong &song : batch.songs)
            for (const std::string &target : batch_song_outputs(options, options.songs[song.index]))
                targets.push_back(target);
        batch_remove_temporaries(targets);
    }
    return open_manifest(options, error);
}

// Blocked signals are not delivered but wait to be read from signal_fd. This must come before the
// first fork, or the end of a quick worker could be missed. The old mask is kept for the workers
// and for finish.
void start_signals() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, &batch.old_mask);
    batch.signal_fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
}

int stop_code() {
    // Other signals follow the shell's convention: SIGTERM, 15, gives 143.
    return batch.stop_signal == SIGINT ? exit_break : 128 + batch.stop_signal;
}

int finish(const Options &options) {
    batch_progress_clear(batch.progress);
    if (batch.manifest_fd >= 0)
        close(batch.manifest_fd);
    close(batch.signal_fd);
    sigprocmask(SIG_SETMASK, &batch.old_mask, nullptr);
    song_session_start_run(RunSettings{}, static_cast<int>(batch.songs.size()));
    song_session.started = batch.written + batch.failed + batch.stopped_early;
    song_session.played = batch.written;
    song_session.failed = batch.failed;
    song_session.stopped_early = batch.stopped_early;
    song_session.limited = batch.limited;
    for (const std::string &line : song_session_run_report(true))
        write_all(STDERR_FILENO, "velkaro: " + line + "\n");
    (void)options;
    // A stop outranks a worker that could not be started, and that outranks the songs' own
    // results.
    if (batch.stop_signal != 0)
        return stop_code();
    return batch.cannot_start ? exit_failure : batch.code;
}

} // namespace

bool batch_wanted(const Options &options) {
    const BatchOptions &given = options.batch;
    // A single song goes through the batch too when jobs, a manifest or shards are asked for;
    // without a render path nothing does.
    return !options.render_path.empty() &&
           (options.songs.size() > 1 || given.jobs != 0 || !given.manifest_path.empty() || given.shards != 0);
}

int run_batch(const Options &options) {
    // Output to a closed pipe then makes write fail, where write_all gives up, instead of killing
    // the parent with its workers still running.
    std::signal(SIGPIPE, SIG_IGN);
    batch = {};
    std::string error;
    if (!prepare(options, error)) {
        write_all(STDERR_FILENO, "velkaro: " + error + "\n");
        return exit_failure;
    }
    // Sized once, before any worker starts, and not resized after that, so references into it stay
    // valid.
    batch.workers.resize(batch.songs.size());
    batch.jobs = options.batch.jobs != 0 ? options.batch.jobs : default_jobs();
    start_signals();
    batch_progress_start(batch.progress, batch.songs.size());
    for (;;) {
        // Fills the free job slots. With song 0 still running, songs up to index 4095 may start;
        // 4096 has to wait until song 0 is told.
        while (batch.stop_signal == 0 && !batch.cannot_start && batch.running < batch.jobs &&
               batch.next_start < batch.songs.size() && batch.next_start < batch.next_told + songs_ahead) {
            std::size_t at = batch.next_start++;
            if (batch.songs[at].passed_over)
                batch.workers[at].stage = Stage::done;
            else if (!start_worker(options, at)) {
                error = std::string("cannot start a worker: ") + std::strerror(errno);
                batch.cannot_start = true;
                break;
            }
        }
        tell_ended(options);
        bool stopping = batch.stop_signal != 0 || batch.cannot_start;
        // Tested after telling, so the last results are out before the loop ends. A stopping batch
        // still waits for its running workers.
        if (batch.next_told == batch.songs.size() || (stopping && batch.running == 0))
            break;
        pollfd wait{batch.signal_fd, POLLIN, 0};
        // Sleeps until a signal, the end of a worker included, or until the progress line is due.
        // Workers are reaped after either.
        poll(&wait, 1, batch_progress_interval_ms(batch.progress));
        take_signals();
        batch_progress_show(batch.progress, batch.written + batch.failed + batch.stopped_early, batch.failed);
    }
    if (!error.empty())
        write_all(STDERR_FILENO, "velkaro: " + error + "\n");
    return finish(options);
}
