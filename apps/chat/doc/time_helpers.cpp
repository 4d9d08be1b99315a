/*
 * Writes the hour and minute from time_of_day as two digits each into an "HH:MM" template, so 3725
 * gives "01:02".
 */
#include "apps/chat/doc/time_helpers.hpp"

namespace orvu::chat {

std::string format_time_of_day(std::int64_t ts) {
    TimeOfDay time = time_of_day(ts);
    std::string text = "00:00";
    text[0] = static_cast<char>('0' + time.hour / 10);
    text[1] = static_cast<char>('0' + time.hour % 10);
    text[3] = static_cast<char>('0' + time.minute / 10);
    text[4] = static_cast<char>('0' + time.minute % 10);
    return text;
}

}  // namespace orvu::chat
