#pragma once

#include "theme/my_theme.h"

class Light : public MyTheme
{
public:
    QString name() const override;
    QColor primary() const override;
    QColor onPrimary() const override;
    QColor background() const override;
    QColor onBackground() const override;
};

class Light1 : public MyTheme
{
public:
    QString name() const override;
    QColor primary() const override;
    QColor onPrimary() const override;
    QColor background() const override;
    QColor onBackground() const override;
};

class Light2 : public MyTheme
{
public:
    QString name() const override;
    QColor primary() const override;
    QColor onPrimary() const override;
    QColor background() const override;
    QColor onBackground() const override;
};
