#pragma once

#include <QWidget>

// The first screen: a short start-up view while the version check and the token check run.
class LaunchPage : public QWidget
{
    Q_OBJECT
public:
    explicit LaunchPage(QWidget* parent = nullptr);
};
