/*
 * Checks how a display scale is chosen from the environment. `parse_scale_setting` accepts only a
 * whole, plain decimal from 0.5 to 4 inclusive. `chosen_scale` tries ORVU_SCALE first, then
 * GDK_SCALE, and gives nothing when neither parses.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "window/chosen_scale.hpp"

namespace {

// Trailing spaces, suffixes, nan, inf and values just outside 0.5–4 are all refused, as is an
// unset (null) value.
TEST(ChosenScale, OnlyAWholeNumberInRangeIsAChoice) {
    const struct {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"2", 2.0}, {"1.5", 1.5}, {"1.25", 1.25}, {"0.5", 0.5}, {"4", 4.0},   {nullptr, {}},
        {"", {}},   {"2x", {}},   {"1.5 ", {}},   {"0.49", {}}, {"4.01", {}}, {"0", {}},
        {"-2", {}}, {"nan", {}},  {"inf", {}},    {"huge", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(orvu_ui::parse_scale_setting(c.text), c.want);
    }
}

// ORVU_SCALE wins over GDK_SCALE; an invalid value is passed over, not taken as 1.
TEST(ChosenScale, OrvuScaleThenGdkScale) {
    const char* saved_orvu = std::getenv("ORVU_SCALE");
    const char* saved_gdk = std::getenv("GDK_SCALE");
    // The values are copied into strings because `setenv` and `unsetenv` may invalidate the
    // pointers `getenv` returned.
    std::string orvu = saved_orvu ? saved_orvu : "", gdk = saved_gdk ? saved_gdk : "";
    const struct {
        const char* orvu;
        const char* gdk;
        std::optional<double> want;
    } cases[] = {
        {"1.5", "2", 1.5},       {nullptr, "2", 2.0},    {"bad", "2", 2.0},
        {"1.75", nullptr, 1.75}, {nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        if (c.orvu)
            setenv("ORVU_SCALE", c.orvu, 1);
        else
            unsetenv("ORVU_SCALE");
        if (c.gdk)
            setenv("GDK_SCALE", c.gdk, 1);
        else
            unsetenv("GDK_SCALE");
        EXPECT_EQ(orvu_ui::chosen_scale(), c.want);
    }
    // Restores the caller's environment so later tests see the original values or their absence.
    if (saved_orvu)
        setenv("ORVU_SCALE", orvu.c_str(), 1);
    else
        unsetenv("ORVU_SCALE");
    if (saved_gdk)
        setenv("GDK_SCALE", gdk.c_str(), 1);
    else
        unsetenv("GDK_SCALE");
}

}  // namespace
