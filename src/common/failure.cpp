/*
 * Gives a Failure's own QString, or another exception's what() read as UTF-8.
 */
#include "common/failure.h"

QString failureText(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const Failure*>(&error))
        return failure->text();
    return QString::fromUtf8(error.what());
}
