#pragma once

#include "theme/theme_descriptor.h"

#include <memory>
#include <vector>

// One instance of each theme, in the order Light, Light1, Light2, Dark, Dark1, Dark2; created on first use.
const std::vector<std::unique_ptr<MyTheme>>& themeList();

// The first theme whose display name equals the name exactly, else Light.
const MyTheme& chooseTheme(const QString& themeName);
