#pragma once

#include <QColor>

class UiTheme
{
public:
    // The primary colour of the scheme of the theme in force.
    static QColor primary();
};
