#pragma once

// Screens that code without widgets opens by class name (the HTTP client's expired-login push, the relay's
// replace-all).
namespace Routes {
void registerScreens();
} // namespace Routes
