#pragma once

#include "theme/my_theme.h"

#include <QStringList>

class MainWindow;
class Messages;

// What the application frame is made of.
struct AppFrame
{
    QString title;
    ToolkitTheme theme;
    QString locale;
    QStringList supportedLocales;
    const Messages* translations = nullptr;
};

// The root of the frame: settles title, theme, locale and translations, then opens the first screen.
class MyApp
{
public:
    explicit MyApp(const MyTheme& theme) : chosenTheme(theme) {}

    AppFrame build() const;
    // Installs the frame (the window was made with its title) and opens the launch screen.
    void start(MainWindow& window) const;

private:
    const MyTheme& chosenTheme;
};
