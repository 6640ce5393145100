#include "theme/dark_theme.h"

#include "ex/ex_string.h"

namespace {
const QRgb kWhite = 0xFFFFFFFF;
const QRgb kBlack = 0xFF000000;
const QRgb kPaleBlue = 0xFFE5E9FF;
const QRgb kNightBlue = 0xFF1B262C;
} // namespace

QString Dark::name() const
{
    return QStringLiteral("深色");
}
QColor Dark::primary() const
{
    return ExString::toColor(QStringLiteral("#516bfa"));
}
QColor Dark::onPrimary() const
{
    return QColor::fromRgba(kPaleBlue);
}
QColor Dark::background() const
{
    return QColor::fromRgba(kNightBlue);
}
QColor Dark::onBackground() const
{
    return QColor::fromRgba(kWhite);
}

QString Dark1::name() const
{
    return QStringLiteral("黄色");
}
QColor Dark1::primary() const
{
    return ExString::toColor(QStringLiteral("#febc45"));
}
QColor Dark1::onPrimary() const
{
    return QColor::fromRgba(kBlack);
}
QColor Dark1::background() const
{
    return QColor::fromRgba(kNightBlue);
}
QColor Dark1::onBackground() const
{
    return QColor::fromRgba(kWhite);
}

QString Dark2::name() const
{
    return QStringLiteral("青色");
}
QColor Dark2::primary() const
{
    return ExString::toColor(QStringLiteral("#18adb4"));
}
QColor Dark2::onPrimary() const
{
    return ExString::toColor(QStringLiteral("#eeeeee"));
}
QColor Dark2::background() const
{
    return ExString::toColor(QStringLiteral("#222831"));
}
QColor Dark2::onBackground() const
{
    return QColor::fromRgba(kWhite);
}
