/*
 * Works out who the local user is and where the app keeps its data. resolve_local_identity tries
 * the identity service first, then a peer-id file in the data directory, read with POSIX calls and
 * created through a temporary file and a rename when absent or blank, and last an id hashed from
 * user and host names. The display name comes from the service or from $USER, and the avatar
 * colour from hashing the service key or the chosen id.
 */
#include "apps/chat/app/local_identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <orvu_ui.hpp>
#include "base/random_uuid.hpp"

namespace chat {

namespace {

constexpr std::string_view data_dir_name = "orvu-chat";
constexpr std::string_view peer_id_file = "peer-id";
// A stored id is short; anything longer is not ours and is left alone.
constexpr size_t max_peer_id_bytes = 256;

// Zero-padded so every hashed id has sixteen hex digits; 255 gives 00000000000000ff.
std::string hex16(uint64_t value) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string finish_initials(const std::string& name) {
    std::string initials = orvu_ui::Avatar::initials_for_name(name);
    return initials.empty() ? "Y" : initials;
}

bool is_stored_person_id(std::string_view id) {
    // u_ab-12 passes; u_ and u_a.b do not.
    if (id.size() < 3 || id.substr(0, 2) != "u_") return false;
    for (char c : id.substr(2)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

enum class PeerIdRead { Found, AbsentOrBlank, Unusable };

// Reads the stored id. A read error or content that is not an id is Unusable: the file is
// then left untouched, since it may hold an identity we merely failed to read this time.
PeerIdRead read_peer_id(const std::filesystem::path& file, std::string& id) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file counts as absent and may be created; any other open error leaves the
    // file alone.
    if (fd < 0) return errno == ENOENT ? PeerIdRead::AbsentOrBlank : PeerIdRead::Unusable;
    // Reading one byte past the limit tells a file of 257 or more bytes apart from one of exactly
    // 256.
    std::string text(max_peer_id_bytes + 1, '\0');
    size_t got = 0;
    bool failed = false;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        // An interrupted read is retried rather than treated as the end or an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed || got > max_peer_id_bytes) return PeerIdRead::Unusable;
    text.resize(got);
    if (!is_valid_utf8(text)) return PeerIdRead::Unusable;
    std::string_view trimmed = trim_unicode(text);
    // Content that trims to nothing counts as blank and may be replaced.
    if (trimmed.empty()) return PeerIdRead::AbsentOrBlank;
    if (!is_stored_person_id(trimmed)) return PeerIdRead::Unusable;
    id = std::string(trimmed);
    return PeerIdRead::Found;
}

// Writes the id through a temporary file and a rename, so a crash never leaves half an id.
bool write_peer_id(const std::filesystem::path& dir, const std::string& id) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    // The pid keeps two running processes from sharing one temporary file.
    auto temporary = dir / (std::string(peer_id_file) + ".tmp-" + std::to_string(::getpid()));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
    // fsync puts the bytes on disk before the rename gives them the final name; each step runs
    // after an earlier failure too, so the descriptor is always closed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        std::filesystem::rename(temporary, dir / peer_id_file, ec);
        ok = !ec;
    }
    // A failed write removes its temporary file.
    if (!ok) std::filesystem::remove(temporary, ec);
    return ok;
}

std::optional<LocalIdentity> from_identity_service(const StartupEnv& env) {
    // A missing loader takes the same path as a failed load.
    auto loaded = env.load_identity ? env.load_identity() : orvu::Error::from("no identity service");
    if (loaded.is_error()) return std::nullopt;
    const auto& identity = loaded.value();
    uint64_t prefix = 0;
    // Big-endian fold of the key's first eight bytes: bytes 01 02 … 08 give u_0102030405060708.
    for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | identity.key[i];
    LocalIdentity local;
    local.id = "u_" + hex16(prefix);
    local.name = std::string(trim_unicode(identity.display_name));
    if (local.name.empty()) local.name = default_display_name(env);
    local.initials = finish_initials(local.name);
    local.color_idx =
        color_index_of(std::string_view(reinterpret_cast<const char*>(identity.key.data()), 32));
    return local;
}

std::optional<std::string> from_peer_id_file(const std::optional<std::filesystem::path>& data_dir,
                                             const StartupEnv& env) {
    if (!data_dir) return std::nullopt;
    std::string id;
    switch (read_peer_id(*data_dir / peer_id_file, id)) {
        case PeerIdRead::Found:
            return id;
        // An unreadable or foreign file is never overwritten; the caller falls back to the
        // user-and-host id.
        case PeerIdRead::Unusable:
            return std::nullopt;
        case PeerIdRead::AbsentOrBlank:
            break;
    }
    id = "u_" + env.new_uuid();
    // An id that could not be saved is not used, so the fallback id, derived the same way on the
    // next start, is used instead.
    if (!write_peer_id(*data_dir, id)) return std::nullopt;
    return id;
}

std::string from_user_and_host(const StartupEnv& env) {
    std::string user = env.variable("USER").value_or(env.variable("USERNAME").value_or(""));
    std::string host;
    if (auto from_env = env.variable("HOSTNAME"); from_env && !from_env->empty()) {
        host = *from_env;
    } else if (std::ifstream in(env.hostname_file, std::ios::binary); in) {
        std::string text(256, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        // Invalid UTF-8 in the hostname file leaves the host empty.
        if (is_valid_utf8(text)) host = std::string(trim_unicode(text));
    }
    std::string text = user + "@" + host;
    // With neither part known every machine would share one id, so use a fresh one.
    if (text == "@") return "u_" + env.new_uuid();
    // The same user on the same host always hashes to the same id.
    return "u_" + hex16(orvu::fnv1a_64(text));
}

}  // namespace

std::optional<std::filesystem::path> resolve_data_dir(const StartupEnv& env) {
    // An empty value would put the workspace in whatever folder the app started from.
    if (auto explicit_dir = env.variable("ORVU_CHAT_DATA"); explicit_dir && !explicit_dir->empty())
        return std::filesystem::path(*explicit_dir);
    // A missing hook counts the same as an unknown directory.
    if (auto data = env.xdg_data_dir ? env.xdg_data_dir() : std::nullopt) return *data / data_dir_name;
    if (auto home = env.home_dir ? env.home_dir() : std::nullopt)
        return *home / ".local" / "share" / data_dir_name;
    return std::nullopt;
}

std::string default_display_name(const StartupEnv& env) {
    std::string user = env.variable("USER").value_or(env.variable("USERNAME").value_or(""));
    std::string_view trimmed = trim_unicode(user);
    std::string name;
    size_t start = 0;
    // The loop runs one past the end so the last piece is flushed, and empty pieces between
    // adjacent separators are skipped: "ab..cd-e" gives "Ab Cd E".
    for (size_t i = 0; i <= trimmed.size(); ++i) {
        bool separator = i == trimmed.size() || trimmed[i] == '.' || trimmed[i] == '_' || trimmed[i] == '-' ||
                         trimmed[i] == ' ';
        if (!separator) continue;
        if (i > start) {
            if (!name.empty()) name += ' ';
            name += orvu_ui::text::uppercase_first(trimmed.substr(start, i - start));
        }
        start = i + 1;
    }
    return name.empty() ? "You" : name;
}

uint64_t color_index_of(std::string_view bytes) {
    return orvu::fnv1a_64(bytes) & 7;
}

LocalIdentity resolve_local_identity(const std::optional<std::filesystem::path>& data_dir,
                                     const StartupEnv& env) {
    // The service identity is taken whole, with its own name and colour.
    if (auto from_service = from_identity_service(env)) return *from_service;
    LocalIdentity local;
    if (auto stored = from_peer_id_file(data_dir, env))
        local.id = *stored;
    else
        local.id = from_user_and_host(env);
    local.name = default_display_name(env);
    local.initials = finish_initials(local.name);
    // Colour here hashes the id string, whereas the service path hashes the key.
    local.color_idx = color_index_of(local.id);
    return local;
}

}  // namespace chat
