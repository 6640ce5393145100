#pragma once

#include <QString>

class QLabel;

// Shows a value that changes while the screen is shown (login code, connection status, the examinee's
// details, the remaining time). A screen reader reads it as "<caption><value>" and hears of each change.
void showValueText(QLabel* label, const QString& caption, const QString& value);
