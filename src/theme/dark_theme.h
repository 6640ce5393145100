#pragma once

#include "theme/my_theme.h"

// The dark themes: the scheme is generated for dark brightness.
class MyDark : public MyTheme
{
public:
    Brightness brightness() const final { return Brightness::Dark; }
};

class Dark : public MyDark
{
public:
    QString name() const override;
    QColor primary() const override;
    QColor onPrimary() const override;
    QColor background() const override;
    QColor onBackground() const override;
};

class Dark1 : public MyDark
{
public:
    QString name() const override;
    QColor primary() const override;
    QColor onPrimary() const override;
    QColor background() const override;
    QColor onBackground() const override;
};

class Dark2 : public MyDark
{
public:
    QString name() const override;
    QColor primary() const override;
    QColor onPrimary() const override;
    QColor background() const override;
    QColor onBackground() const override;
};
