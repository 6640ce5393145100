#pragma once

#include "theme/theme_descriptor.h"

// The dark themes: the scheme is generated for dark brightness.
class MyDark : public MyTheme
{
public:
    Brightness brightness() const final { return Brightness::Dark; }
};

class Dark : public FixedTheme<MyDark>
{
public:
    Dark();
};

class Dark1 : public FixedTheme<MyDark>
{
public:
    Dark1();
};

class Dark2 : public FixedTheme<MyDark>
{
public:
    Dark2();
};
