#pragma once

#include "theme/color_scheme.h"

#include <QColor>
#include <QString>
#include <QStringList>

// What the application frame takes from a theme descriptor; ThemeUtil::apply installs it.
struct ToolkitTheme
{
    // The second family keeps Chinese glyph shapes on systems without the first (Linux under a non-Chinese
    // locale would otherwise fall back to Japanese shapes). The colour emoji faces come last: a character the
    // text faces lack (an emoji) is taken from them before any other fallback, and one the text faces have
    // never is (the emoji faces also hold digits and "#").
    QStringList fontFamilies;
    QColor pageBackground;
    ColorScheme colorScheme;
    QColor tabIndicatorColor;
    QColor tabLabelColor;
    QColor scrollbarThumbColor; // in every interaction state
    bool useMaterial3 = true;
};

// A colour theme the user can choose by its display name.
class MyTheme
{
public:
    virtual ~MyTheme() = default;

    virtual QString name() const = 0;
    virtual QColor primary() const = 0;
    virtual QColor onPrimary() const = 0;
    virtual QColor background() const = 0;
    virtual QColor onBackground() const = 0;
    virtual Brightness brightness() const { return Brightness::Light; }

    // The scheme generated from `primary`, with primary, onPrimary, surface and onSurface taken from this
    // descriptor.
    ToolkitTheme theme() const;
};

// A theme whose five values are given when it is made; `Base` is MyTheme, or MyDark for the dark themes.
template <class Base> class FixedTheme : public Base
{
public:
    QString name() const final { return fixedName; }
    QColor primary() const final { return fixedPrimary; }
    QColor onPrimary() const final { return fixedOnPrimary; }
    QColor background() const final { return fixedBackground; }
    QColor onBackground() const final { return fixedOnBackground; }

protected:
    FixedTheme(QString name, QColor primary, QColor onPrimary, QColor background, QColor onBackground)
        : fixedName(std::move(name)), fixedPrimary(primary), fixedOnPrimary(onPrimary),
          fixedBackground(background), fixedOnBackground(onBackground)
    {
    }

private:
    QString fixedName;
    QColor fixedPrimary;
    QColor fixedOnPrimary;
    QColor fixedBackground;
    QColor fixedOnBackground;
};
