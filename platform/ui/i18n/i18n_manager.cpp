/*
 * Keeps catalogs by locale, with the constructor's catalog as both the fallback and the starting
 * locale. Lookups try the current locale, then the fallback, then echo the key. m_revision rises
 * whenever a catalog is added or the locale changes.
 */
#include "orvu_ui/i18n.hpp"

namespace orvu_ui {

I18nManager::I18nManager(EmbeddedCatalog fallback)
    : m_fallback(fallback.locale()), m_locale(fallback.locale()) {
    m_catalogs.emplace(fallback.locale(), std::move(fallback));
}

void I18nManager::add_catalog(EmbeddedCatalog catalog) {
    std::string locale = catalog.locale();
    m_catalogs.insert_or_assign(std::move(locale), std::move(catalog));
    ++m_revision;
}

bool I18nManager::set_locale(std::string_view locale) {
    if (m_catalogs.find(locale) == m_catalogs.end()) return false;
    if (m_locale != locale) {
        m_locale = std::string(locale);
        ++m_revision;
    }
    return true;
}

std::string I18nManager::t(std::string_view key) const {
    for (const std::string* locale : {&m_locale, &m_fallback}) {
        auto catalog = m_catalogs.find(*locale);
        // The contains check lets a key missing from the current locale fall through to the
        // fallback instead of being echoed.
        if (catalog != m_catalogs.end() && catalog->second.contains(key)) return catalog->second.t(key);
    }
    return std::string(key);
}

}  // namespace orvu_ui
