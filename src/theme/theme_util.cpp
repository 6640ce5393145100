/*
 * Holds the theme in force and installs a theme on the application. apply() turns a ToolkitTheme
 * into a palette and a style sheet, sets style, palette, sheet and fonts in that order, and then
 * stores the theme for current() to return. The palette and the sheet both draw on the theme's
 * colour scheme, and the sheet's button fill is also adjusted for contrast with its label. A small
 * helper makes vertical gaps for layouts.
 */
#include "theme/theme_util.h"
#include "framework/ui_scale.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

// Filled on first use, so current() returns a complete theme even before the first apply().
ToolkitTheme& themeInForce()
{
    static ToolkitTheme theme = chooseTheme({}).theme();
    return theme;
}

QString css(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QColor withOpacity(QColor color, double opacity)
{
    // Replaces the colour's own alpha rather than multiplying it.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

double luminance(const QColor& colour)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// Runs from 1 for equal luminance to 21 for black on white (1.05 / 0.05); the order of the
// arguments does not matter, and alpha is not considered.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The fill moved away from the label's lightness until the label reads at 4.5 to 1 or better.
QColor legibleFill(QColor fill, const QColor& label)
{
    // Decided once, before the loop, so that the fill moves only one way: a lighter label darkens
    // the fill, a darker or equal one lightens it.
    const bool lightLabel = luminance(label) > luminance(fill);
    // Each step changes the fill's HSV value by about 5 %, and the limit of 20 steps ends the loop
    // even if 4.5 is not reached.
    for (int step = 0; step < 20 && contrast(fill, label) < 4.5; ++step)
        fill = lightLabel ? fill.darker(105) : fill.lighter(105);
    return fill;
}

QPalette paletteOf(const ToolkitTheme& theme)
{
    const ColorScheme& s = theme.colorScheme;
    QPalette palette;
    palette.setColor(QPalette::Window, theme.pageBackground);
    palette.setColor(QPalette::WindowText, s.onSurface);
    palette.setColor(QPalette::Base, s.surface);
    palette.setColor(QPalette::AlternateBase, s.surfaceContainerLow);
    palette.setColor(QPalette::Text, s.onSurface);
    palette.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
    palette.setColor(QPalette::Button, s.primary);
    palette.setColor(QPalette::ButtonText, s.onPrimary);
    palette.setColor(QPalette::Highlight, s.primary);
    palette.setColor(QPalette::HighlightedText, s.onPrimary);
    palette.setColor(QPalette::ToolTipBase, s.inverseSurface);
    palette.setColor(QPalette::ToolTipText, s.inverseOnSurface);
    palette.setColor(QPalette::Link, s.primary);
    palette.setColor(QPalette::LinkVisited, s.tertiary);
    palette.setColor(QPalette::BrightText, s.error);
    palette.setColor(QPalette::Light, s.surfaceContainerLowest);
    palette.setColor(QPalette::Midlight, s.surfaceContainerHigh);
    palette.setColor(QPalette::Mid, s.outlineVariant);
    palette.setColor(QPalette::Dark, s.outline);
    palette.setColor(QPalette::Shadow, s.shadow);

    // Material 3 draws disabled content in on-surface at 38 % and disabled filled containers at 12 %.
    const QColor disabledContent = withOpacity(s.onSurface, 0.38);
    // The setColor calls above that name no group fill the disabled group too, so these overrides
    // have to come after them.
    for (const auto role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, disabledContent);
    palette.setColor(QPalette::Disabled, QPalette::Button, withOpacity(s.onSurface, 0.12));
    return palette;
}

QString styleSheetOf(const ToolkitTheme& theme)
{
    // The arguments fill %1 to %8 by position, so a new marker needs its argument at the matching
    // place. The hover fill goes through legibleFill again because lightening it can cost a light
    // label its contrast.
    const QColor filledButton = legibleFill(theme.colorScheme.primary, theme.colorScheme.onPrimary);
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
                          "QScrollBar::handle { background: %1; border-radius: 4px; }"
                          "QScrollBar::handle:vertical { min-height: 32px; }"
                          "QScrollBar::handle:horizontal { min-width: 32px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
                          "QTabBar::tab { color: %2; background: transparent; border: none;"
                          " border-bottom: 2px solid transparent; padding: 8px 16px; }"
                          "QTabBar::tab:selected { color: %3; border-bottom: 2px solid %4; }"
                          // A filled button: the label in on-primary on the primary fill, made legible (the
                          // style's own drawing lightens the fill under a light label).
                          "QPushButton[filled=\"true\"] { color: %5; background: %6; border: none;"
                          " border-radius: 18px; padding: 8px 24px; min-height: 20px; }"
                          "QPushButton[filled=\"true\"]:hover { background: %7; }"
                          "QPushButton[filled=\"true\"]:pressed { background: %8; }")
        .arg(css(theme.scrollbarThumbColor), css(theme.colorScheme.onSurfaceVariant),
             css(theme.tabLabelColor), css(theme.tabIndicatorColor), css(theme.colorScheme.onPrimary),
             css(filledButton), css(legibleFill(filledButton.lighter(108), theme.colorScheme.onPrimary)),
             css(filledButton.darker(110)));
}

} // namespace

// The parent owns the gap and deletes it; with a null parent that falls to the caller.
QWidget* ThemeUtil::height(QWidget* parent)
{
    auto* gap = new QWidget(parent);
    gap->setFixedHeight(UiScale::px(12));
    return gap;
}

void ThemeUtil::apply(QApplication& app, const ToolkitTheme& theme)
{
    // The toolkit's own drawn style is the one that follows the palette on every platform.
    if (theme.useMaterial3)
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The palette follows setStyle because changing the style can reset the application's palette.
    app.setPalette(paletteOf(theme));
    app.setStyleSheet(UiScale::css(styleSheetOf(theme)));
    // The font goes last: installing a style (the style sheet's too) refills the per-class fonts from the
    // platform, and on Windows item views would keep Windows' icon title face instead of the list below.
    QFont font = app.font();
    // Only the families change; size and weight stay as app.font() gave them.
    font.setFamilies(theme.fontFamilies);
    app.setFont(font);
    themeInForce() = theme;
}

// Returns a reference to the shared object, whose content changes at the next apply(); copy it to
// keep the old values.
const ToolkitTheme& ThemeUtil::current()
{
    return themeInForce();
}
