#pragma once

#include "base/json.h"

#include <QStringList>
#include <QTest>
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

// QCOMPARE prints JSON values as JSON.
namespace QTest {
template <> inline char* toString(const Json& value)
{
    return qstrdup(value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}
} // namespace QTest

// A test linked with the widgets (through support/widgets) runs in a QApplication, any other in a
// QGuiApplication (pictures and fonts, no widgets), as QTEST_MAIN chooses.
#ifdef QT_WIDGETS_LIB
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

#define QUORVANE_TEST_MAIN(TestObject)                                                                       \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        prepareTestEnvironment();                                                                            \
        TestApplication app(argc, argv);                                                                     \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject test;                                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
