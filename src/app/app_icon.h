#pragma once

#include <QIcon>

// The program's icon on its windows (title bar, task list, window switcher): the logo mark drawn at the icon
// theme's sizes the package installs, so the window system takes a sharp picture for each place instead of
// scaling one down.
namespace AppIcon {
QIcon make();
} // namespace AppIcon
