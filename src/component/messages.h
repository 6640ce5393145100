#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

// The translation tables installed in the frame: locale key -> (translation key -> text).
class Messages
{
public:
    QHash<QString, QHash<QString, QString>> keys;

    // Loads "zh_CN" and then "en_US"; fails if either asset cannot be read or parsed.
    QCoro::Task<> init();
    QCoro::Task<> load(const QString& localeKey, const QString& assetPath);
};
