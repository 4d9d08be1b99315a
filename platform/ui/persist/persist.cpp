/*
 * Keeps an automerge document in memory and mirrors it in an optional workspace file, read once by
 * load_file. tick, driven by the caller's clock, saves once changes have been unsaved for
 * save_delay and backs off after failures. save either appends the new change chunks or compacts:
 * the whole document goes to a temporary file that is renamed over the workspace. A damaged file
 * is moved aside; a file or folder that cannot be used makes the session read-only. finish, run
 * from the destructor and from move assignment, makes a last save and otherwise writes a rescue
 * copy into the temporary folder.
 */
#include "orvu_ui/persist.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "automerge/encoding/byte_reader.hpp"
#include "automerge/storage/chunk.hpp"

namespace orvu_ui::persist {

namespace {

// Compaction happens after this many appends, or when the appended bytes outgrow the
// compacted file (and this floor), whichever comes first.
constexpr size_t max_appends = 256;
// With a 10 KB compacted file, compaction waits until more than 256 KiB has been appended. With a
// 1 MiB file, it waits until the appends pass 1 MiB.
constexpr uint64_t min_append_bytes_before_compaction = 256 * 1024;

std::string errno_text() {
    return std::strerror(errno);
}

// Loops over partial writes and retries calls interrupted by a signal. Any other failure, or a
// write that makes no progress, becomes an error naming the path.
orvu::Result<void> write_all(int fd, std::span<const uint8_t> bytes, const std::filesystem::path& path) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return orvu::Error::from("cannot write " + path.string() + ": " + errno_text());
        written += static_cast<size_t>(n);
    }
    return {};
}

// Syncs the directory so that a rename into it is durable. An empty path means the current folder.
// Failures are ignored, because the data itself has already been synced.
void sync_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::vector<uint8_t> concatenated(const std::vector<automerge::Bytes>& chunks) {
    size_t total = 0;
    for (const auto& chunk : chunks) total += chunk.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    for (const auto& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// A compact UTC time of the form YYYYMMDDTHHMMSSZ, used in the names of aside and rescue files.
std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return stamp;
}

// Tries NAME.damaged-STAMP first, then adds -1, -2 and so on until a name is free, so earlier
// aside copies are never overwritten.
std::filesystem::path aside_name(const std::filesystem::path& path) {
    const std::string stamp = utc_stamp();
    std::filesystem::path candidate = path.string() + ".damaged-" + stamp;
    for (int n = 1; std::filesystem::exists(candidate); ++n)
        candidate = path.string() + ".damaged-" + stamp + "-" + std::to_string(n);
    return candidate;
}

enum class LoadOutcome { Whole, TornTail };

struct Loaded {
    automerge::Document document;
    LoadOutcome outcome;
};

// Loads a workspace file: a saved document followed by appended change chunks. An
// unfinished last chunk after at least one sound chunk (an append cut short by a crash) is
// left out; any other fault, a first chunk cut short included, makes the whole file
// unreadable: saves always write a whole first chunk by renaming, so a file without one was
// not written by a save and holds nothing we may drop.
orvu::Result<Loaded> load_file_bytes(std::span<const uint8_t> bytes) {
    // Find where the sound chunks end; only the framing is looked at here.
    automerge::ByteReader reader(bytes);
    // The end offset of the last chunk that framed correctly; everything past it is dropped when
    // the tail is torn.
    size_t sound_end = 0;
    LoadOutcome outcome = LoadOutcome::Whole;
    while (!reader.at_end()) {
        size_t chunk_start = reader.position();
        auto chunk = automerge::read_chunk(reader);
        if (chunk.is_error()) {
            auto rest = bytes.subspan(chunk_start);
            // A chunk the reader reports as incomplete, or a remainder of nothing but zero bytes,
            // counts as a torn append. Any other framing error is damage.
            bool torn = chunk.error().kind == automerge::ParseErrorKind::Incomplete ||
                        std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
            if (!torn || sound_end == 0)
                return orvu::Error::from("at byte " + std::to_string(chunk_start) + ": " +
                                         chunk.error().message);
            outcome = LoadOutcome::TornTail;
            break;
        }
        sound_end = reader.position();
    }
    // Only the sound prefix is decoded, and a decoding error there still rejects the whole file.
    auto document = automerge::Document::load(bytes.first(sound_end));
    if (document.is_error()) return orvu::Error::from(document.error().message);
    return Loaded{document.release_value(), outcome};
}

const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    if (S_ISFIFO(mode)) return "a named pipe, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    return "not a regular file";
}

// Reads a whole descriptor; an error names the failing call.
orvu::Result<std::vector<uint8_t>> read_all(int fd, uint64_t size_hint) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(size_hint, 1ull << 30)));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return orvu::Error::from(errno_text());
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

// access() checks against the real user id. An empty path, as parent_path gives for a bare file
// name, means the current folder.
bool can_write(const std::filesystem::path& path) {
    return ::access(path.empty() ? "." : path.c_str(), W_OK) == 0;
}

}  // namespace

// Every store starts with an empty document; load_file replaces it only when the file loads.
Store::Store(OpenArgs args, std::optional<std::filesystem::path> path)
    : m_args(std::move(args)), m_path(std::move(path)), m_document(std::make_unique<automerge::Document>()) {}

Store::Store(Store&&) noexcept = default;
// This store is finished first, with a last save or rescue, before it takes over the other's
// state. The other is left with a null document, so its destructor does nothing.
Store& Store::operator=(Store&& other) noexcept {
    if (this != &other) {
        // The store being replaced closes as it would when destroyed.
        if (m_document) finish();
        m_args = std::move(other.m_args);
        m_path = std::move(other.m_path);
        m_document = std::move(other.m_document);
        m_saved_heads = std::move(other.m_saved_heads);
        m_dirty_since = other.m_dirty_since;
        m_notice = std::move(other.m_notice);
        m_notice_path = std::move(other.m_notice_path);
        m_notice_revision = other.m_notice_revision;
        m_notice_is_save_failure = other.m_notice_is_save_failure;
        m_read_only_reason = std::move(other.m_read_only_reason);
        m_last_error = std::move(other.m_last_error);
        m_retry_delay = other.m_retry_delay;
        m_failed_saves = other.m_failed_saves;
        m_finished = other.m_finished;
        m_finish_report = std::move(other.m_finish_report);
        m_needs_compaction = other.m_needs_compaction;
        m_appends = other.m_appends;
        m_appended_bytes = other.m_appended_bytes;
        m_compacted_bytes = other.m_compacted_bytes;
    }
    return *this;
}

Store::~Store() {
    // Whatever is still unsaved goes to disk when the store closes.
    if (m_document) finish();
}

// Without a path, tick, save and finish write nothing, and save only commits in memory.
Store open(const OpenArgs& args) {
    return Store(args, std::nullopt);
}

// Load problems never fail the open: they turn into a notice, a fresh document or a read-only
// session, so a Store is always returned.
Store open_migrating(const OpenArgs& args, std::filesystem::path path) {
    Store store(args, std::move(path));
    store.load_file();
    return store;
}

// Every notice is also written to stderr. The revision rises on each notice, so a repeat with the
// same text is still a change. Raising a notice clears the save-failure flag, which save sets
// again afterwards when needed.
void Store::raise_notice(std::string text, std::filesystem::path about) {
    std::fprintf(stderr, "%s\n", text.c_str());
    m_notice = std::move(text);
    m_notice_path = std::move(about);
    m_notice_is_save_failure = false;
    ++m_notice_revision;
}

void Store::dismiss_notice() {
    m_notice.reset();
    m_notice_path.reset();
    m_notice_is_save_failure = false;
}

// Setting a reason stops tick, save and compact from writing, and makes finish report the unsaved
// changes instead of saving them.
void Store::open_read_only(std::string reason, std::string text) {
    m_read_only_reason = std::move(reason);
    raise_notice(std::move(text) + " This session is read-only: nothing is saved to it until you restart.",
                 *m_path);
}

void Store::load_file() {
    const std::string name = m_path->string();
    // Never block (a FIFO) and never follow into something that is not a regular file; a
    // symbolic link to a regular file is an ordinary set-up and opens normally.
    int fd = ::open(m_path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // A missing file is an ordinary new workspace. The session goes read-only only when the
        // folder exists but cannot be written; a missing folder is created at the first
        // compaction.
        if (error == ENOENT) {
            auto dir = m_path->parent_path();
            std::error_code ec;
            if (std::filesystem::exists(dir.empty() ? "." : dir, ec) && !can_write(dir))
                open_read_only("its folder cannot be written",
                               "The workspace file " + name + " cannot be created: its folder " +
                                   dir.string() + " cannot be written (" + errno_text() + ").");
            return;
        }
        open_read_only(std::strerror(error),
                       "The workspace file " + name + " cannot be opened (" + std::strerror(error) + ").");
        return;
    }
    struct stat info {};
    // Anything other than a regular file makes the session read-only, with a message that says
    // what it is instead.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::string reason = S_ISREG(info.st_mode) ? errno_text() : file_kind(info.st_mode);
        ::close(fd);
        open_read_only(reason, "The workspace file " + name + " cannot be read: it is " + reason + ".");
        return;
    }
    auto read = read_all(fd, static_cast<uint64_t>(info.st_size));
    ::close(fd);
    if (read.is_error()) {
        open_read_only(read.error().message,
                       "The workspace file " + name + " cannot be read (" + read.error().message + ").");
        return;
    }
    std::vector<uint8_t> bytes = read.release_value();
    // The first save must write a whole document, not append change chunks to an empty file, so
    // compaction is requested.
    if (bytes.empty()) {
        // Nothing to keep: the first save writes the file whole.
        m_needs_compaction = true;
    } else if (auto loaded = load_file_bytes(bytes); loaded.is_error()) {
        // Keep the damaged file for the user (and for recovery tools); start afresh.
        std::error_code ec;
        // A rename that succeeds leaves no file at the path, so the first save compacts and starts
        // a new file. A failed rename makes the session read-only, so the damaged file is never
        // overwritten.
        auto aside = aside_name(*m_path);
        std::filesystem::rename(*m_path, aside, ec);
        if (ec) {
            open_read_only("it is damaged and cannot be moved aside",
                           "The workspace file " + name + " is damaged (" + loaded.error().message +
                               ") and cannot be moved aside (" + ec.message() + ").");
        } else {
            raise_notice("The workspace file was damaged (" + loaded.error().message + "). It was moved to " +
                             aside.string() + " and a new workspace was started.",
                         aside);
        }
        // Returning here skips the writability checks below; a fresh workspace finds out about
        // them at its first save.
        return;
    } else {
        // A torn tail is rewritten away by compaction at the next save. The loaded heads count as
        // saved, so the loaded content alone is not unsaved work.
        m_needs_compaction = loaded.value().outcome == LoadOutcome::TornTail;
        m_document = std::make_unique<automerge::Document>(std::move(loaded.value().document));
        m_saved_heads = m_document->heads();
        m_compacted_bytes = bytes.size();
    }
    // A file or folder we may not write: keep what it holds and say so, rather than fail
    // at every save (or replace a read-only file by renaming over it).
    auto dir = m_path->parent_path();
    // Checked after loading, so a read-only file still shows its contents while nothing is written
    // back to it.
    if (!can_write(*m_path))
        open_read_only("the file is read-only",
                       "The workspace file " + name + " is read-only (" + errno_text() + ").");
    else if (!can_write(dir))
        open_read_only("its folder cannot be written", "The workspace file " + name +
                                                           " cannot be saved: its folder " +
                                                           (dir.empty() ? std::string(".") : dir.string()) +
                                                           " cannot be written (" + errno_text() + ").");
}

bool Store::has_unsaved_changes() const {
    // Ops not yet committed count as unsaved, as do heads that have moved since the last write.
    return m_document->pending_ops() > 0 || m_document->heads() != m_saved_heads;
}

// Does nothing without a path or in a read-only session. A clean document clears the timer. The
// first dirty tick starts it, and the save happens once save_delay, or the retry delay after a
// failure, has passed. After a success the retry delay is save_delay, so repeated failures wait 2,
// 4, 8 times that, up to max_retry_delay.
void Store::tick(Clock::time_point now) {
    if (!m_path || m_args.read_only || m_read_only_reason) return;
    if (!has_unsaved_changes()) {
        m_dirty_since.reset();
        return;
    }
    if (!m_dirty_since) m_dirty_since = now;
    auto wait = m_last_error ? m_retry_delay : std::chrono::milliseconds(save_delay);
    if (now - *m_dirty_since < wait) return;
    auto saved = save();
    if (saved.is_error()) {
        // Restarts the timer at the failure, so the longer delay counts from now.
        m_dirty_since = now;  // try again after a longer delay
        m_retry_delay = std::min(m_retry_delay * 2, max_retry_delay);
    }
}

std::optional<Store::Clock::time_point> Store::next_tick_at() const {
    if (!m_path || m_args.read_only || m_read_only_reason || !has_unsaved_changes()) return std::nullopt;
    // The first tick after a change starts its delay.
    if (!m_dirty_since) return Clock::time_point::min();
    return *m_dirty_since + (m_last_error ? m_retry_delay : std::chrono::milliseconds(save_delay));
}

// Commits even when there is nowhere to write, so pending ops become changes either way. A failure
// raises a notice only the first time, or when another notice has replaced the failure notice;
// later failures just update the error text.
orvu::Result<void> Store::save() {
    m_document->commit();
    if (!m_path || m_args.read_only || m_read_only_reason) return {};
    auto written = write_changes();
    if (written.is_error()) {
        bool first = !m_last_error;
        m_last_error = written.error().message;
        ++m_failed_saves;
        if (first || !m_notice_is_save_failure) {
            raise_notice("Changes could not be saved to " + m_path->string() + " (" + *m_last_error +
                             "). They are kept in memory and saving is retried.",
                         *m_path);
            m_notice_is_save_failure = true;
        }
        return written;
    }
    if (m_last_error) {
        std::fprintf(stderr, "The workspace is saved again to %s.\n", m_path->string().c_str());
        // A notice about something else is left in place; only the failure notice is dismissed.
        if (m_notice_is_save_failure) dismiss_notice();
        m_last_error.reset();
    }
    // Resets the backoff, so the next failure starts again from twice save_delay.
    m_retry_delay = save_delay;
    m_failed_saves = 0;
    return {};
}

orvu::Result<void> Store::write_changes() {
    // Nothing is written unless the heads moved or a rewrite is pending.
    if (m_document->heads() == m_saved_heads && !m_needs_compaction) return {};
    std::error_code ec;
    bool file_exists = std::filesystem::is_regular_file(*m_path, ec);
    // A missing file, whether never saved, moved aside or deleted, is written whole. Otherwise
    // only the changes since the last saved heads are appended.
    if (m_needs_compaction || !file_exists)
        TRY(compact());
    else
        TRY(append(m_document->changes_since(m_saved_heads)));
    m_saved_heads = m_document->heads();
    m_dirty_since.reset();
    // Either 256 appends or appended bytes beyond the larger of the compacted size and 256 KiB
    // trigger a rewrite. A failure here returns an error even though the append itself succeeded.
    if (m_appends >= max_appends ||
        m_appended_bytes > std::max(m_compacted_bytes, min_append_bytes_before_compaction))
        TRY(compact());
    return {};
}

void Store::finish() {
    // Runs at most once, so a move assignment followed by destruction does not report twice.
    if (m_finished) return;
    m_finished = true;
    // Nothing is reported for a store with no path, with nothing unsaved, or opened read-only by
    // its arguments. A session that became read-only because of a problem still reports.
    if (!m_path || (m_args.read_only && !m_read_only_reason) || !has_unsaved_changes()) return;
    std::string why;
    // A read-only session makes no save attempt and goes straight to the report and rescue copy.
    if (m_read_only_reason) {
        why = "the session was read-only because " + *m_read_only_reason;
    } else {
        auto saved = save();
        if (saved.has_value()) return;
        why = saved.error().message;
    }
    size_t changes = m_document->changes_since(m_saved_heads).size();
    m_finish_report = std::to_string(changes) + " change" + (changes == 1 ? "" : "s") +
                      " made in this session could not be saved to " + m_path->string() + " (" + why + ").";
    // A copy of the whole document keeps them; any Automerge implementation opens it.
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    // NAME.unsaved-STAMP-PID in the temporary folder. O_EXCL never overwrites an existing file,
    // and mode 0600 restricts it to its owner. If the temporary folder cannot be found, fd stays
    // -1 and the report says the changes are lost.
    auto rescue =
        folder / (m_path->filename().string() + ".unsaved-" + utc_stamp() + "-" + std::to_string(::getpid()));
    // The rescue copy holds the whole document, not just the unsaved changes, so it opens on its
    // own.
    std::vector<uint8_t> bytes = m_document->save();
    int fd = ec ? -1 : ::open(rescue.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool kept = fd >= 0 && write_all(fd, bytes, rescue).has_value() && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (kept)
        m_finish_report += " The whole workspace with them was written to " + rescue.string() + ".";
    else
        m_finish_report += " No rescue copy could be written either; they are lost.";
    std::fprintf(stderr, "%s\n", m_finish_report.c_str());
}

// Appends go to the current end of file. The bytes must be synced before they count toward the
// compaction thresholds.
orvu::Result<void> Store::append(const std::vector<automerge::Bytes>& chunks) {
    if (chunks.empty()) return {};
    std::vector<uint8_t> bytes = concatenated(chunks);
    int fd = ::open(m_path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return orvu::Error::from("cannot open " + m_path->string() + ": " + errno_text());
    auto written = write_all(fd, bytes, *m_path);
    bool synced = written.has_value() && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        // Whatever part reached the file is a torn tail; the next save rewrites the file.
        m_needs_compaction = true;
        return written.is_error()
                   ? written.release_error()
                   : orvu::Error::from("cannot flush " + m_path->string() + ": " + errno_text());
    }
    ++m_appends;
    m_appended_bytes += bytes.size();
    return {};
}

// Writes the whole document to TARGET.tmp-PID, syncs it, renames it over the target and syncs the
// folder. The rename swaps the files in one step, so readers find either the old file or the new
// one. Any failure before the rename removes the temporary file and leaves the target as it was.
orvu::Result<void> Store::compact() {
    m_document->commit();
    if (!m_path || m_args.read_only || m_read_only_reason) return {};
    std::error_code ec;
    // A symbolic link to the file stays a link: the file it names is the one replaced.
    std::filesystem::path target = *m_path;
    // Resolving the link means the rename replaces the file it points to, and the link itself
    // survives.
    if (std::filesystem::is_symlink(target, ec)) {
        auto resolved = std::filesystem::canonical(target, ec);
        if (ec) return orvu::Error::from("cannot follow the link " + target.string() + ": " + ec.message());
        target = resolved;
    }
    auto dir = target.parent_path();
    // Creates the folder for a first save. Errors are ignored here, because opening the temporary
    // file then fails with a message.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    std::vector<uint8_t> bytes = m_document->save();
    auto temporary = target.string() + ".tmp-" + std::to_string(::getpid());
    // O_TRUNC clears any temporary file left behind under the same process id. A first save gets
    // 0644, reduced by the umask.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return orvu::Error::from("cannot create " + temporary + ": " + errno_text());
    // The new file keeps the permissions the user gave the old one.
    if (struct stat old{}; ::stat(target.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    auto written = write_all(fd, bytes, temporary);
    bool synced = written.has_value() && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        std::filesystem::remove(temporary, ec);
        return written.is_error() ? written.release_error()
                                  : orvu::Error::from("cannot flush " + temporary + ": " + errno_text());
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return orvu::Error::from("cannot replace " + target.string() + ": " + ec.message());
    }
    sync_directory(dir);
    // The new file holds everything, so the append counters restart and its size becomes the
    // baseline for the next threshold.
    m_saved_heads = m_document->heads();
    m_needs_compaction = false;
    m_appends = 0;
    m_appended_bytes = 0;
    m_compacted_bytes = bytes.size();
    return {};
}

}  // namespace orvu_ui::persist
