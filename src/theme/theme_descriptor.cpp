#include "theme/theme_descriptor.h"

#include "theme/app_fonts.h"

ToolkitTheme MyTheme::theme() const
{
    const QColor primaryColor = primary();
    const QColor backgroundColor = background();
    const QColor onBackgroundColor = onBackground();

    ColorScheme scheme = ColorScheme::tonalSpot(primaryColor, brightness());
    scheme.primary = primaryColor;
    scheme.onPrimary = onPrimary();
    scheme.surface = backgroundColor;
    scheme.onSurface = onBackgroundColor;

    // The system's Chinese text face (Windows', else Linux's), then the colour emoji face. On Windows the
    // bundled text face comes between them (registered once the first frame is up): where no named face draws
    // a character (Wine has none of Windows' faces), Qt's Windows font database falls back to its faces in
    // the order of their names, and the first with Latin letters is the timer's display face.
    // Windows names only its own emoji face: Linux's (Noto Color Emoji, which Wine shows to Windows programs)
    // holds bitmaps only, which GDI cannot draw, and Qt 6.4's GDI font engine reads an unfilled buffer for a
    // face without outline metrics (the crash as the first emoji card is laid out).
    QStringList fontFamilies{QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC")};
#ifdef Q_OS_WIN
    fontFamilies.append({AppFonts::bundledTextFamily(), QStringLiteral("Segoe UI Emoji")});
#else
    fontFamilies.append({QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji")});
#endif

    return {
        .fontFamilies = fontFamilies,
        .pageBackground = backgroundColor,
        .colorScheme = scheme,
        .tabIndicatorColor = primaryColor,
        .tabLabelColor = onBackgroundColor,
        .scrollbarThumbColor = primaryColor,
        .useMaterial3 = true,
    };
}
