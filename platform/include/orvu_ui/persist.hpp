#pragma once

// Persistence of the workspace document: the toolkit opens the store that holds it and
// hands the opened document to the root widget every frame.

#include <filesystem>
#include <optional>
#include <string>

namespace orvu_ui::persist {

// The toolkit's own arguments to the persistence opener, passed through by the application.
struct OpenArgs {
    std::string application_id;
    bool read_only = false;  // screenshot mode opens nothing for writing
};

// An opened store: where the document lives, or nowhere for a document kept in memory.
struct Store {
    OpenArgs args;
    std::optional<std::filesystem::path> path;
};

// A document kept in memory only.
[[nodiscard]] Store open(const OpenArgs& args);

// The document stored in the file at `path`, in the current format (older layouts of the
// file are brought up to date when opened).
[[nodiscard]] Store open_migrating(const OpenArgs& args, std::filesystem::path path);

}  // namespace orvu_ui::persist
