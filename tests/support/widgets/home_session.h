#pragma once

#include "support/home_session.h"

class QWidget;
class WindowFixture;

namespace HomeSession {
// As the window-free `open`, under a plain widget route "HomeScreen" of the window instead of the screen's
// own widgets, for tests of the dialogs the controllers open.
HomeLogic* open(WindowFixture& fixture, bool withExaminee);

// The visible widget of that object name in the window (a dialog's content), or none.
QWidget* shown(const QWidget& window, const QString& objectName);
} // namespace HomeSession
