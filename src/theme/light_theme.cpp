#include "theme/light_theme.h"

#include "ex/ex_string.h"

namespace {
const QRgb kWhite = 0xFFFFFFFF;
const QRgb kBlack = 0xFF000000;
const QRgb kPaleBlue = 0xFFE5E9FF;
} // namespace

QString Light::name() const
{
    return QStringLiteral("亮色");
}
QColor Light::primary() const
{
    return ExString::toColor(QStringLiteral("#516bfa"));
}
QColor Light::onPrimary() const
{
    return QColor::fromRgba(kPaleBlue);
}
QColor Light::background() const
{
    return QColor::fromRgba(kWhite);
}
QColor Light::onBackground() const
{
    return QColor::fromRgba(kBlack);
}

QString Light1::name() const
{
    return QStringLiteral("红色");
}
QColor Light1::primary() const
{
    return ExString::toColor(QStringLiteral("#fd5b5f"));
}
QColor Light1::onPrimary() const
{
    return QColor::fromRgba(kPaleBlue);
}
QColor Light1::background() const
{
    return QColor::fromRgba(kWhite);
}
QColor Light1::onBackground() const
{
    return QColor::fromRgba(kBlack);
}

QString Light2::name() const
{
    return QStringLiteral("咖啡色");
}
QColor Light2::primary() const
{
    return ExString::toColor(QStringLiteral("#5f3f28"));
}
QColor Light2::onPrimary() const
{
    return QColor::fromRgba(kWhite);
}
QColor Light2::background() const
{
    return ExString::toColor(QStringLiteral("#feeac7"));
}
QColor Light2::onBackground() const
{
    return QColor::fromRgba(kBlack);
}
