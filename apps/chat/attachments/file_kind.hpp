#pragma once

// What a file name says about its content: the kind by extension, and the name made fit to
// show and to send.

#include <string>
#include <string_view>

namespace orvu::chat {

enum class FileKind { None, Image, Video };

// The extension is the text after the last "." of the name, compared without regard to ASCII
// case; a name without "." has no kind.
[[nodiscard]] FileKind file_kind(std::string_view name);
[[nodiscard]] inline bool is_video_name(std::string_view name) {
    return file_kind(name) == FileKind::Video;
}

// `text` with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string repair_utf8(std::string_view text);

// A name an attachment record accepts: UTF-8 repaired, control characters (C0, DEL, C1) and
// "/" replaced by "_", cut to 255 bytes on a character boundary, "file" when nothing is left.
[[nodiscard]] std::string clean_attachment_name(std::string_view name);

}  // namespace orvu::chat
