/*
 * Holds JSON values by key in one process-wide hash; set() stamps each with the clock, and get()
 * uses that stamp to drop stale ones.
 */
#include "common/cache_manager.h"

#include "framework/clock.h"

namespace {
constexpr qint64 maxAgeSeconds = 3600;
}

CacheManager& CacheManager::instance()
{
    static CacheManager cache;
    return cache;
}

std::optional<Json> CacheManager::get(const QString& key)
{
    const auto it = items.constFind(key);
    if (it == items.cend())
        return std::nullopt;
    const qint64 ageMs = it->storedAt.msecsTo(Clock::instance().now());
    // Strictly greater: at exactly 3600000 ms the entry is still returned.
    if (ageMs > maxAgeSeconds * 1000) {
        items.erase(it);
        return std::nullopt;
    }
    return it->value;
}

void CacheManager::set(const QString& key, const Json& value)
{
    items.insert(key, {value, Clock::instance().now()});
}

void CacheManager::clear()
{
    items.clear();
}
