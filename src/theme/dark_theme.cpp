/*
 * Gives the three dark themes their fixed values: each constructor hands FixedTheme a display
 * name, the primary colour, the colour drawn on it, the background and the text colour, while
 * MyDark supplies the dark brightness used to generate the scheme.
 */
#include "theme/dark_theme.h"

#include "ex/ex_string.h"

namespace {
const QColor white = QColor::fromRgba(0xFFFFFFFF);
const QColor black = QColor::fromRgba(0xFF000000);
const QColor paleBlue = QColor::fromRgba(0xFFE5E9FF);
const QColor nightBlue = QColor::fromRgba(0xFF1B262C);
} // namespace

Dark::Dark()
    : FixedTheme(QStringLiteral("深色"), ExString::toColor(QStringLiteral("#516bfa")), paleBlue, nightBlue,
                 white)
{
}

Dark1::Dark1()
    : FixedTheme(QStringLiteral("黄色"), ExString::toColor(QStringLiteral("#febc45")), black, nightBlue,
                 white)
{
}

Dark2::Dark2()
    : FixedTheme(QStringLiteral("青色"), ExString::toColor(QStringLiteral("#18adb4")),
                 ExString::toColor(QStringLiteral("#eeeeee")), ExString::toColor(QStringLiteral("#222831")),
                 white)
{
}
