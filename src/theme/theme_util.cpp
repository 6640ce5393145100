#include "theme/theme_util.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace {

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
    color.setAlphaF(static_cast<float>(opacity));
    return color;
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
    for (const auto role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, disabledContent);
    palette.setColor(QPalette::Disabled, QPalette::Button, withOpacity(s.onSurface, 0.12));
    return palette;
}

QString styleSheetOf(const ToolkitTheme& theme)
{
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
                          "QScrollBar::handle { background: %1; border-radius: 4px; }"
                          "QScrollBar::handle:vertical { min-height: 32px; }"
                          "QScrollBar::handle:horizontal { min-width: 32px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
                          "QTabBar::tab { color: %2; background: transparent; border: none;"
                          " border-bottom: 2px solid transparent; padding: 8px 16px; }"
                          "QTabBar::tab:selected { color: %3; border-bottom: 2px solid %4; }")
        .arg(css(theme.scrollbarThumbColor), css(theme.colorScheme.onSurfaceVariant),
             css(theme.tabLabelColor), css(theme.tabIndicatorColor));
}

} // namespace

QWidget* ThemeUtil::height(QWidget* parent)
{
    auto* gap = new QWidget(parent);
    gap->setFixedHeight(12);
    return gap;
}

void ThemeUtil::apply(QApplication& app, const ToolkitTheme& theme)
{
    // The toolkit's own drawn style is the one that follows the palette on every platform.
    if (theme.useMaterial3)
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font = app.font();
    font.setFamilies(theme.fontFamilies);
    app.setFont(font);
    app.setPalette(paletteOf(theme));
    app.setStyleSheet(styleSheetOf(theme));
    themeInForce() = theme;
}

const ToolkitTheme& ThemeUtil::current()
{
    return themeInForce();
}
