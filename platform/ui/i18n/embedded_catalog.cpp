/*
 * Parses a line-based `key = value` message catalog for one locale into a map, and looks messages
 * up by key. Blank lines and lines starting with '#' are skipped. Parsing stops at the first bad
 * line with an error naming the locale and the line number. A lookup for a missing key returns the
 * key itself.
 */
#include "orvu_ui/i18n.hpp"

namespace orvu_ui {

namespace {

// Strips spaces and tabs from both ends, and also a trailing carriage return, so CRLF lines parse
// like LF ones.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool is_identifier(std::string_view key) {
    // Fluent message identifiers: a letter, then letters, digits, "-" and "_".
    if (key.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(key.front())) return false;
    for (char c : key)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

orvu::Result<EmbeddedCatalog> EmbeddedCatalog::parse(std::string_view locale, std::string_view fluent) {
    EmbeddedCatalog catalog;
    catalog.m_locale = std::string(locale);
    size_t line_number = 0;
    while (!fluent.empty()) {
        ++line_number;
        size_t newline = fluent.find('\n');
        std::string_view line = fluent.substr(0, newline);
        // With no newline left, the rest is consumed and the loop ends, so a last line without
        // '\n' is still parsed.
        fluent = newline == std::string_view::npos ? std::string_view{} : fluent.substr(newline + 1);

        std::string_view content = trim(line);
        if (content.empty() || content.front() == '#') continue;
        // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c".
        size_t equals = content.find('=');
        auto where = "catalog " + catalog.m_locale + ", line " + std::to_string(line_number);
        if (equals == std::string_view::npos) return orvu::Error::from(where + ": expected `key = value`");
        std::string_view key = trim(content.substr(0, equals));
        std::string_view value = trim(content.substr(equals + 1));
        if (!is_identifier(key)) return orvu::Error::from(where + ": invalid message key `" + std::string(key) + "`");
        if (value.empty()) return orvu::Error::from(where + ": message `" + std::string(key) + "` has no value");
        // emplace reports false for an existing key, so a second definition is an error rather
        // than replacing the first.
        if (!catalog.m_messages.emplace(std::string(key), std::string(value)).second)
            return orvu::Error::from(where + ": duplicate message `" + std::string(key) + "`");
    }
    return catalog;
}

std::string EmbeddedCatalog::t(std::string_view key) const {
    auto it = m_messages.find(key);
    return it == m_messages.end() ? std::string(key) : it->second;
}

bool EmbeddedCatalog::contains(std::string_view key) const { return m_messages.find(key) != m_messages.end(); }

}  // namespace orvu_ui
