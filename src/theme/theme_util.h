#pragma once

#include "theme/my_theme.h"

class QApplication;
class QWidget;

class ThemeUtil
{
public:
    // An empty box 12 units high: the vertical gap between stacked items.
    static QWidget* height(QWidget* parent = nullptr);

    // Installs the theme for every widget: font families, a palette from the colour scheme, and the
    // scroll-bar and tab-bar colours. It becomes the theme in force (current()).
    static void apply(QApplication& app, const ToolkitTheme& theme);

    // The theme last applied; Light's until one is.
    static const ToolkitTheme& current();
};
