/*
 * Gives the three light themes their fixed values: each constructor hands FixedTheme a display
 * name, the primary colour, the colour drawn on it, a light background and black for the text on
 * that background.
 */
#include "theme/light_theme.h"

#include "ex/ex_string.h"

namespace {
const QColor white = QColor::fromRgba(0xFFFFFFFF);
const QColor black = QColor::fromRgba(0xFF000000);
const QColor paleBlue = QColor::fromRgba(0xFFE5E9FF);
} // namespace

Light::Light()
    : FixedTheme(QStringLiteral("亮色"), ExString::toColor(QStringLiteral("#516bfa")), paleBlue, white, black)
{
}

Light1::Light1()
    : FixedTheme(QStringLiteral("红色"), ExString::toColor(QStringLiteral("#fd5b5f")), paleBlue, white, black)
{
}

Light2::Light2()
    : FixedTheme(QStringLiteral("咖啡色"), ExString::toColor(QStringLiteral("#5f3f28")), white,
                 ExString::toColor(QStringLiteral("#feeac7")), black)
{
}
