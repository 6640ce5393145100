#pragma once

#include <QLabel>

// The label for every text on screen. Plain text from the start: QLabel would guess rich text from the
// content, and text from outside the program (server, relay, stored record, settings) must never be drawn as
// markup.
class TextLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TextLabel(const QString& text = {}, QWidget* parent = nullptr);
    explicit TextLabel(QWidget* parent) : TextLabel(QString(), parent) {}
};
