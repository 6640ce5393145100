/*
 * Looks behind a caught std::exception with dynamic_cast, so callers need a single catch clause
 * and still get a Failure's own text and clock verdict.
 */
#include "base/failure.h"

QString failureText(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const Failure*>(&error))
        return failure->text();
    return QString::fromUtf8(error.what());
}

Failure Failure::missingField(const QString& member)
{
    return Failure(QStringLiteral("Missing required field: ") + member);
}

Failure Failure::wrongKind(const QString& member, const QString& what)
{
    return Failure(QStringLiteral("\"%1\" is not %2").arg(member, what));
}

bool isWrongClock(const std::exception& error)
{
    // Another exception type gives null here and so never counts as a wrong clock.
    const auto* failure = dynamic_cast<const Failure*>(&error);
    return failure && failure->wrongClock();
}

QString networkFailureHint(const std::exception& error)
{
    return isWrongClock(error) ? clockHintText : QStringLiteral("网络异常，请重试");
}
