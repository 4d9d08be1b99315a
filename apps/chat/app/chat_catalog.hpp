#pragma once

#include <orvu_ui.hpp>

#include <string>
#include <string_view>

namespace chat {

// The embedded en-US Fluent text of the application's user-facing strings.
[[nodiscard]] std::string_view chat_catalog_text();

// The parsed catalog, built on first use.
[[nodiscard]] const orvu_ui::EmbeddedCatalog& chat_catalog();

// The text for a catalog key (the key itself when the catalog lacks it).
[[nodiscard]] std::string translate(std::string_view key);

}  // namespace chat
