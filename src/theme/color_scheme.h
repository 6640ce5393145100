#pragma once

#include <QColor>
#include <span>

enum class Brightness
{
    Light,
    Dark
};

// The colour roles of a Material Design 3 scheme. Member names are the roles' names.
struct ColorScheme
{
    Brightness brightness = Brightness::Light;

    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor inversePrimary;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor surface;
    QColor onSurface;
    QColor surfaceVariant;
    QColor onSurfaceVariant;
    QColor surfaceTint;
    QColor surfaceDim;
    QColor surfaceBright;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor inverseSurface;
    QColor inverseOnSurface;

    // The "tonal spot" scheme of a seed colour at standard contrast: tonal palettes from the seed's hue
    // (primary chroma 36, secondary 16, tertiary at hue + 60 with 24, neutrals 6 and 8, error fixed), each
    // role at its tone, moved where needed to keep its contrast against its background.
    static ColorScheme tonalSpot(const QColor& seed, Brightness brightness);

    struct Role
    {
        const char* name;
        QColor ColorScheme::*member;
    };
    // Every colour role, by name, in the order of the members above.
    static std::span<const Role> roles();
};
