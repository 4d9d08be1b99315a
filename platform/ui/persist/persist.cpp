#include "orvu_ui/persist.hpp"

namespace orvu_ui::persist {

Store open(const OpenArgs& args) { return Store{args, std::nullopt}; }

Store open_migrating(const OpenArgs& args, std::filesystem::path path) { return Store{args, std::move(path)}; }

}  // namespace orvu_ui::persist
