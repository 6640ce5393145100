#pragma once

#include <QString>

class QWidget;

// Writes a picture of the widget as <name>.png into the folder named by QUORVANE_SCREENSHOT_DIR; does
// nothing when the variable is not set. True when a picture was written.
bool saveScreenshot(QWidget& widget, const QString& name);
