/*
 * Looks up the applied theme's primary colour at each call, caching nothing.
 */
#include "theme/ui_theme.h"

#include "theme/theme_util.h"

QColor UiTheme::primary()
{
    return ThemeUtil::current().colorScheme.primary;
}
