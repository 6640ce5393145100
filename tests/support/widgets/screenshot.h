#pragma once

#include <QString>

class QWidget;

// Writes a picture of the widget as <name>.png into the folder named by QUORVANE_SCREENSHOT_DIR (made when
// missing), so that a screen or dialog can be looked at; pending layout requests are settled first. Without
// the variable it writes nothing. False only when a picture was asked for and could not be written.
bool saveScreenshot(QWidget& widget, const QString& name);
