#pragma once

#include <QApplication>
#include <QStringList>
#include <QTest>

// Every test runs offscreen, with a temporary home and profile, so nothing touches the real preference store.
void prepareTestEnvironment();

// Collects the debug lines written while it lives (texts only, without the category).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    void clear();
};

#define QUORVANE_TEST_MAIN(TestObject)                                                                       \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        prepareTestEnvironment();                                                                            \
        QApplication app(argc, argv);                                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject test;                                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
