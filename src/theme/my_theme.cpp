/*
 * Builds the six themes once, on the first call, and looks one up by its display name. The order
 * of the list matters, because chooseTheme returns the first entry when no name matches; the
 * references it returns point into that static list.
 */
#include "theme/my_theme.h"

#include "theme/dark_theme.h"
#include "theme/light_theme.h"

const std::vector<std::unique_ptr<MyTheme>>& themeList()
{
    static const std::vector<std::unique_ptr<MyTheme>> themes = [] {
        std::vector<std::unique_ptr<MyTheme>> list;
        list.push_back(std::make_unique<Light>());
        list.push_back(std::make_unique<Light1>());
        list.push_back(std::make_unique<Light2>());
        list.push_back(std::make_unique<Dark>());
        list.push_back(std::make_unique<Dark1>());
        list.push_back(std::make_unique<Dark2>());
        return list;
    }();
    return themes;
}

const MyTheme& chooseTheme(const QString& themeName)
{
    for (const auto& theme : themeList()) {
        if (theme->name() == themeName)
            return *theme;
    }
    return *themeList().front();
}
