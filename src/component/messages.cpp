/*
 * Fills `keys` from the bundled JSON assets, one locale after the other. Each table is built
 * locally and stored only once every entry has passed, so a Failure leaves `keys` without a
 * half-filled locale.
 */
#include "component/messages.h"

#include "base/failure.h"
#include "base/json.h"

#include <QFile>

QCoro::Task<> Messages::init()
{
    co_await load(QStringLiteral("zh_CN"), QStringLiteral(":/assets/messages/cn.json"));
    co_await load(QStringLiteral("en_US"), QStringLiteral(":/assets/messages/en.json"));
}

QCoro::Task<> Messages::load(const QString& localeKey, const QString& assetPath)
{
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("cannot read %1: %2").arg(assetPath, file.errorString()));
    const QByteArray text = file.readAll();
    Json parsed;
    try {
        parsed = Json::parse(text.constBegin(), text.constEnd());
    } catch (const Json::exception& error) {
        throw Failure(
            QStringLiteral("%1 is not valid JSON: %2").arg(assetPath, QString::fromUtf8(error.what())));
    }
    if (!parsed.is_object())
        throw Failure(QStringLiteral("%1 does not hold a JSON object").arg(assetPath));
    QHash<QString, QString> table;
    for (const auto& [name, value] : parsed.items()) {
        // Without this check, get<std::string>() on a number would throw a Json exception outside
        // the try above instead of a Failure.
        if (!value.is_string())
            throw Failure(QStringLiteral("%1: the value of \"%2\" is not a text")
                              .arg(assetPath, QString::fromStdString(name)));
        table.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
    }
    keys.insert(localeKey, table);
    // The body awaits nothing; this keyword makes it a coroutine, so the throws above reach
    // whoever awaits the task.
    co_return;
}
