#pragma once

#include "base/json.h"

#include <QDateTime>
#include <QHash>
#include <optional>

// A small in-memory cache: an entry older than one hour is dropped when read.
class CacheManager
{
public:
    static CacheManager& instance();

    std::optional<Json> get(const QString& key);
    void set(const QString& key, const Json& value);
    void clear();

private:
    struct CacheItem
    {
        Json value;
        QDateTime storedAt;
    };
    CacheManager() = default;
    QHash<QString, CacheItem> items;
};
