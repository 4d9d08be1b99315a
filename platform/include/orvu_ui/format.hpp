#pragma once

#include <cstdint>
#include <string>

namespace orvu_ui::format {

// A byte count for people: "0 B", "512 B", "1.5 KB", "83 KB", "2.4 MB", "1.1 GB", in
// steps of 1024. One decimal below 10 units, whole units from 10 up; a value that would
// round up to 1024 of a unit is written in the next unit ("1.0 MB", never "1024 KB").
[[nodiscard]] std::string bytes(uint64_t count);

}  // namespace orvu_ui::format
