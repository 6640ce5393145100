#pragma once

// What code without widgets opens by name or kind (Shell): the screens (the HTTP client's expired-login push,
// the relay's replace-all, the controllers' screen changes) and the dialogs and menus of the controllers.
namespace Routes {
void registerScreens();
void registerDialogs();
} // namespace Routes
