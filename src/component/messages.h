#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

// The translation tables installed in the frame: locale key -> (translation key -> text). Every text the
// screens show is fixed, so no code looks one up and the bundled tables are empty; they are still loaded at
// start-up, where a missing or malformed table is a broken installation that stops the program before its
// window opens.
class Messages
{
public:
    QHash<QString, QHash<QString, QString>> keys;

    // Loads "zh_CN" and then "en_US"; fails if either asset cannot be read or parsed.
    QCoro::Task<> init();
    QCoro::Task<> load(const QString& localeKey, const QString& assetPath);
};
