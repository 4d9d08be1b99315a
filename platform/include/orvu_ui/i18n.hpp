#pragma once

// The text catalog: user-facing strings by key, from an embedded Fluent text.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orvu_ui {

// The subset of Fluent the catalogs use: comment lines starting with "#", blank lines, and
// messages of the form `key = value` on one line. Anything else is an error naming its line.
class EmbeddedCatalog {
  public:
    [[nodiscard]] static orvu::Result<EmbeddedCatalog> parse(std::string_view locale,
                                                             std::string_view fluent);

    [[nodiscard]] const std::string& locale() const { return m_locale; }

    // The text for `key`, or the key itself when the catalog has no such message (so a
    // missing string shows up in the interface instead of vanishing).
    [[nodiscard]] std::string t(std::string_view key) const;

    [[nodiscard]] bool contains(std::string_view key) const;
    [[nodiscard]] size_t size() const { return m_messages.size(); }

  private:
    std::string m_locale;
    std::map<std::string, std::string, std::less<>> m_messages;
};

// The catalogs of an application and the locale in use. revision() moves on whenever the
// texts t() answers may have changed, so callers that cache measured texts key them by it.
class I18nManager {
  public:
    explicit I18nManager(EmbeddedCatalog fallback);

    // Adds (or replaces) the catalog of its locale.
    void add_catalog(EmbeddedCatalog catalog);
    // Switches to a locale that has a catalog; answers false (and changes nothing) otherwise.
    bool set_locale(std::string_view locale);
    [[nodiscard]] const std::string& locale() const { return m_locale; }

    // The text in the current locale, else in the fallback catalog, else the key itself.
    [[nodiscard]] std::string t(std::string_view key) const;
    [[nodiscard]] uint64_t revision() const { return m_revision; }

  private:
    std::map<std::string, EmbeddedCatalog, std::less<>> m_catalogs;
    std::string m_fallback;
    std::string m_locale;
    uint64_t m_revision = 1;
};

}  // namespace orvu_ui
