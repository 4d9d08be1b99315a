/*
 * Checks a message id, the length of its text and an optional attachment against the header's
 * limits, and returns the first rule that fails as an error. check_sent_message runs the id, text
 * and attachment checks in that order. check_attachment checks name and blob for every kind, then
 * the dimensions and size that the kind carries.
 */
#include "apps/chat/doc/message_validity.hpp"

#include <string>

#include "apps/chat/json/utf8.hpp"

namespace orvu::chat {

namespace {

// Explicit ranges, so the test does not depend on the locale the way std::isalnum does.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Images pass a minimum of 1 and videos 0, so a video may report zero width or height. Example:
// 640 passes and 16385 fails.
bool side_within(std::uint32_t side, std::uint32_t minimum) {
    return side >= minimum && side <= max_attachment_side;
}

// Both bounds are inclusive: 1 to 33554432 bytes.
bool size_within(std::uint64_t size) {
    return size >= 1 && size <= max_attachment_size;
}

std::string dimensions_error(std::string_view kind, std::uint32_t minimum) {
    return std::string(kind) + " width and height must be " + std::to_string(minimum) + " to " +
           std::to_string(max_attachment_side) + " pixels";
}

}  // namespace

bool is_valid_message_id(std::string_view id) {
    if (id.empty() || id.size() > max_message_id_bytes) return false;
    for (char c : id)
        if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
    return true;
}

bool is_valid_attachment_name(std::string_view name) {
    if (name.empty() || name.size() > max_attachment_name_bytes) return false;
    std::size_t position = 0;
    while (position < name.size()) {
        // Reads one code point and moves position past it; nullopt rejects the name as malformed.
        std::optional<char32_t> code = json::next_code_point(name, position);
        if (!code || *code < 0x20 || (*code >= 0x7F && *code <= 0x9F)) return false;
    }
    return true;
}

bool is_valid_attachment_blob(std::string_view blob) {
    if (blob.size() != attachment_blob_digits) return false;
    for (char c : blob)
        if (!is_hex_digit(c)) return false;
    return true;
}

Result<void> check_attachment(const Attachment& attachment) {
    if (!is_valid_attachment_name(attachment.name()))
        return Error::from("attachment name must be 1 to 255 bytes without control characters");
    if (!is_valid_attachment_blob(attachment.blob()))
        return Error::from("attachment blob must be 64 hexadecimal digits");
    // Each alternative checks only its own fields. Any other alternative passes once its name and
    // blob do.
    if (const auto* image = std::get_if<Attachment::Image>(&attachment.variant)) {
        if (!side_within(image->w, 1) || !side_within(image->h, 1))
            return Error::from(dimensions_error("image", 1));
    } else if (const auto* video = std::get_if<Attachment::Video>(&attachment.variant)) {
        if (!side_within(video->w, 0) || !side_within(video->h, 0))
            return Error::from(dimensions_error("video", 0));
        if (!size_within(video->size)) return Error::from("video size must be 1 byte to 32 MiB");
    } else if (const auto* file = std::get_if<Attachment::File>(&attachment.variant)) {
        if (!size_within(file->size)) return Error::from("file size must be 1 byte to 32 MiB");
    }
    return {};
}

Result<void> check_sent_message(std::string_view id, std::string_view text,
                                const std::optional<Attachment>& attachment) {
    if (!is_valid_message_id(id))
        return Error::from("message id must be 1 to 128 ASCII letters, digits, '-' or '_'");
    // The limit counts bytes, not characters: exactly 65536 bytes pass, and empty text passes too.
    if (text.size() > max_message_text_bytes) return Error::from("message text is longer than 65536 bytes");
    if (attachment) TRY(check_attachment(*attachment));
    return {};
}

}  // namespace orvu::chat
