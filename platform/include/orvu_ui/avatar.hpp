#pragma once

#include <string>
#include <string_view>

namespace orvu_ui {

class Avatar {
public:
    // Up to two letters for an avatar: the first character of the first and of the last
    // word, upper-cased ("Ada Lovelace" gives "AL", "cher" gives "C"). Words are separated
    // by white space; characters that are not letters or digits are skipped when picking.
    // Empty when the name holds no letter or digit.
    [[nodiscard]] static std::string initials_for_name(std::string_view name);
};

}  // namespace orvu_ui
