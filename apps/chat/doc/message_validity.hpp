#pragma once

// The rules a message must meet before it is written to the document. A failure rejects the
// whole message; the error says which rule failed.

#include <optional>
#include <string_view>

#include "apps/chat/doc/wire_records.hpp"
#include "base/result.hpp"

namespace orvu::chat {

inline constexpr std::size_t max_message_id_bytes = 128;
inline constexpr std::size_t max_message_text_bytes = 65536;
inline constexpr std::size_t max_attachment_name_bytes = 255;
inline constexpr std::size_t attachment_blob_digits = 64;
inline constexpr std::uint32_t max_attachment_side = 16384;             // pixels
inline constexpr std::uint64_t max_attachment_size = 32 * 1024 * 1024;  // bytes

// 1 to 128 bytes of ASCII letters, digits, '-' and '_'.
[[nodiscard]] bool is_valid_message_id(std::string_view id);
// 1 to 255 bytes of UTF-8 without C0 controls, DEL or C1 controls.
[[nodiscard]] bool is_valid_attachment_name(std::string_view name);
// Exactly 64 hexadecimal digits of either case.
[[nodiscard]] bool is_valid_attachment_blob(std::string_view blob);

Result<void> check_attachment(const Attachment& attachment);
Result<void> check_sent_message(std::string_view id, std::string_view text,
                                const std::optional<Attachment>& attachment);

}  // namespace orvu::chat
