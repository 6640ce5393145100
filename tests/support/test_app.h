#pragma once

#include "base/json.h"

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QtCore/qfloat16.h> // complete, so that QCOMPARE's overloads can rule out a Json to qfloat16 conversion

// Every test runs offscreen, with a temporary home and profile, so nothing touches the real preference store.
void prepareTestEnvironment();

// Collects the debug lines written while it lives, as they are written (texts only, without the category).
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

// The stored login record's text ("teacher_data"), empty when there is none.
QString storedLoginText();

// Writes what the widget shows to <QUORVANE_SCREENSHOT_DIR>/<name>.png when that variable names a folder, so
// that a screen or dialog can be looked at.
void saveScreenshot(QWidget* widget, const QString& name);

// A stand-in for the login screen under its class name, for tests of what opens it without its controller.
void registerStandInLoginScreen();

// QCOMPARE prints JSON values as JSON.
namespace QTest {
template <> inline char* toString(const Json& value)
{
    return qstrdup(value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}
} // namespace QTest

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
