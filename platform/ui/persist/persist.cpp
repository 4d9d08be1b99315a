#include "orvu_ui/persist.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "automerge/encoding/byte_reader.hpp"
#include "automerge/storage/chunk.hpp"

namespace orvu_ui::persist {

namespace {

// Compaction happens after this many appends, or when the appended bytes outgrow the
// compacted file (and this floor), whichever comes first.
constexpr size_t max_appends = 256;
constexpr uint64_t min_append_bytes_before_compaction = 256 * 1024;

std::string errno_text() {
    return std::strerror(errno);
}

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

std::filesystem::path aside_name(const std::filesystem::path& path) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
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
// unfinished last chunk (a save cut short by a crash) is left out; any other fault makes the
// whole file unreadable.
orvu::Result<Loaded> load_file_bytes(std::span<const uint8_t> bytes) {
    // Find where the sound chunks end; only the framing is looked at here.
    automerge::ByteReader reader(bytes);
    size_t sound_end = 0;
    LoadOutcome outcome = LoadOutcome::Whole;
    while (!reader.at_end()) {
        size_t chunk_start = reader.position();
        auto chunk = automerge::read_chunk(reader);
        if (chunk.is_error()) {
            auto rest = bytes.subspan(chunk_start);
            bool torn = chunk.error().kind == automerge::ParseErrorKind::Incomplete ||
                        std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
            if (!torn)
                return orvu::Error::from("at byte " + std::to_string(chunk_start) + ": " +
                                         chunk.error().message);
            outcome = LoadOutcome::TornTail;
            break;
        }
        sound_end = reader.position();
    }
    auto document = automerge::Document::load(bytes.first(sound_end));
    if (document.is_error()) return orvu::Error::from(document.error().message);
    return Loaded{document.release_value(), outcome};
}

}  // namespace

Store::Store(OpenArgs args, std::optional<std::filesystem::path> path)
    : m_args(std::move(args)), m_path(std::move(path)), m_document(std::make_unique<automerge::Document>()) {}

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;

Store::~Store() {
    // Whatever is still unsaved goes to disk when the store closes.
    if (m_path && !m_args.read_only && m_document && has_unsaved_changes()) (void)save();
}

Store open(const OpenArgs& args) {
    return Store(args, std::nullopt);
}

Store open_migrating(const OpenArgs& args, std::filesystem::path path) {
    Store store(args, std::move(path));
    store.load_file();
    return store;
}

void Store::load_file() {
    std::error_code ec;
    if (!std::filesystem::exists(*m_path, ec)) return;

    std::ifstream in(*m_path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        m_notice =
            "The workspace file " + m_path->string() + " could not be read; changes are kept in memory.";
        m_args.read_only = true;  // never write over a file we could not read
        return;
    }
    auto loaded = load_file_bytes(bytes);
    if (loaded.is_error()) {
        // Keep the damaged file for the user (and for recovery tools); start afresh.
        auto aside = aside_name(*m_path);
        std::filesystem::rename(*m_path, aside, ec);
        m_document = std::make_unique<automerge::Document>();
        if (ec) {
            m_args.read_only = true;
            m_notice = "The workspace file " + m_path->string() + " is damaged (" + loaded.error().message +
                       ") and could not be moved aside; this session is not saved.";
        } else {
            m_notice = "The workspace file was damaged (" + loaded.error().message + "). It was moved to " +
                       aside.string() + " and a new workspace was started.";
        }
        return;
    }
    m_needs_compaction = loaded.value().outcome == LoadOutcome::TornTail;
    m_document = std::make_unique<automerge::Document>(std::move(loaded.value().document));
    m_saved_heads = m_document->heads();
    m_compacted_bytes = bytes.size();
}

bool Store::has_unsaved_changes() const {
    return m_document->pending_ops() > 0 || m_document->heads() != m_saved_heads;
}

void Store::tick(Clock::time_point now) {
    if (!m_path || m_args.read_only) return;
    if (!has_unsaved_changes()) {
        m_dirty_since.reset();
        return;
    }
    if (!m_dirty_since) m_dirty_since = now;
    if (now - *m_dirty_since < save_delay) return;
    auto saved = save();
    if (saved.is_error()) {
        m_last_error = saved.error().message;
        m_dirty_since = now;  // try again after another delay
    }
}

orvu::Result<void> Store::save() {
    m_document->commit();
    if (!m_path || m_args.read_only) return {};
    if (m_document->heads() == m_saved_heads && !m_needs_compaction) return {};
    std::error_code ec;
    bool file_exists = std::filesystem::exists(*m_path, ec);
    if (m_needs_compaction || !file_exists)
        TRY(compact());
    else
        TRY(append(m_document->changes_since(m_saved_heads)));
    m_saved_heads = m_document->heads();
    m_dirty_since.reset();
    m_last_error.reset();
    if (m_appends >= max_appends ||
        m_appended_bytes > std::max(m_compacted_bytes, min_append_bytes_before_compaction))
        TRY(compact());
    return {};
}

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

orvu::Result<void> Store::compact() {
    m_document->commit();
    if (!m_path || m_args.read_only) return {};
    std::error_code ec;
    auto dir = m_path->parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    std::vector<uint8_t> bytes = m_document->save();
    auto temporary = m_path->string() + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return orvu::Error::from("cannot create " + temporary + ": " + errno_text());
    auto written = write_all(fd, bytes, temporary);
    bool synced = written.has_value() && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        std::filesystem::remove(temporary, ec);
        return written.is_error() ? written.release_error()
                                  : orvu::Error::from("cannot flush " + temporary + ": " + errno_text());
    }
    std::filesystem::rename(temporary, *m_path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return orvu::Error::from("cannot replace " + m_path->string() + ": " + ec.message());
    }
    sync_directory(dir);
    m_saved_heads = m_document->heads();
    m_needs_compaction = false;
    m_appends = 0;
    m_appended_bytes = 0;
    m_compacted_bytes = bytes.size();
    return {};
}

}  // namespace orvu_ui::persist
