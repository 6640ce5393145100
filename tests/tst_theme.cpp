/*
 * Checks the colours of the application from the generated scheme up to what is drawn on the
 * screen. The generated schemes are compared with a reference file, and the colour parser with
 * accepted and refused texts. The six theme descriptors are then checked with the toolkit themes
 * built from them, along with their lookup by name. The last test applies themes to the running
 * application and reads back palette, fonts and a drawn scroll bar. That state is application-wide
 * and is not reset, so the order of the tests matters there.
 */
#include "support/test_app.h"

#include "base/failure.h"
#include "base/json.h"
#include "ex/ex_string.h"
#include "theme/color_scheme.h"
#include "theme/dark_theme.h"
#include "theme/light_theme.h"
#include "theme/my_theme.h"
#include "theme/theme_util.h"
#include "theme/ui_theme.h"

#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <memory>

namespace {

// Brings colours to eight bits per channel before they are compared, and makes a failure readable:
// argb(0xFF516BFA) becomes "#ff516bfa". Alpha comes first and is part of the comparison.
QString hex(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

// QColor's own constructor from a QRgb ignores alpha and makes the colour opaque, which would
// spoil the toColor() rows with alpha 7F and FE.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every seed, brightness and role of the reference file; new entries are picked up as they are added.
    void tonalSpotMatchesReference()
    {
        QFile file(QStringLiteral(QUORVANE_TESTDATA_DIR "/md3_tonal_spot.json"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const Json vectors = Json::parse(file.readAll().toStdString());
        QVERIFY(vectors.is_array() && !vectors.empty());

        int checked = 0;
        for (const Json& entry : vectors) {
            const QString seed = QString::fromStdString(entry.at("seed").get<std::string>());
            const std::string brightnessName = entry.at("brightness").get<std::string>();
            // Without this check, any name other than "dark" would be taken for light below.
            QVERIFY2(brightnessName == "light" || brightnessName == "dark", brightnessName.c_str());
            const Brightness brightness = brightnessName == "dark" ? Brightness::Dark : Brightness::Light;
            const ColorScheme scheme = ColorScheme::tonalSpot(ExString::toColor(seed), brightness);
            QCOMPARE(scheme.brightness, brightness);

            for (const auto& [key, value] : entry.items()) {
                if (key == "seed" || key == "brightness")
                    continue;
                const auto roles = ColorScheme::roles();
                // Each remaining key of an entry is the name of a role. The table of roles leads
                // from that name to a pointer to member, so a new role needs no change here.
                const auto role = std::find_if(roles.begin(), roles.end(),
                                               [&](const ColorScheme::Role& r) { return key == r.name; });
                const QString where =
                    QStringLiteral("%1 %2 %3")
                        .arg(seed, QString::fromStdString(brightnessName), QString::fromStdString(key));
                // Has to come before the comparison, which dereferences the iterator.
                QVERIFY2(role != roles.end(), qPrintable(where + QStringLiteral(": unknown role")));
                const QColor expected = ExString::toColor(QString::fromStdString(value.get<std::string>()));
                // The arrow binds more tightly than ".*", so this reads the member of scheme that
                // the role's pointer selects.
                QVERIFY2(scheme.*role->member == expected,
                         qPrintable(where + QStringLiteral(": got %1, expected %2")
                                                .arg(hex(scheme.*role->member), hex(expected))));
                ++checked;
            }
        }
        // Entries with nothing but a seed and a brightness would otherwise pass without a single
        // colour compared.
        QVERIFY(checked > 0);
    }

    void toColor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("with #") << "#516bfa" << argb(0xFF516BFA);
        QTest::newRow("without #") << "516bfa" << argb(0xFF516BFA);
        QTest::newRow("upper case") << "#FEEAC7" << argb(0xFFFEEAC7);
        // The text is read as one number and FF000000 is added to it: FFF gives FF000FFF, a
        // blue-green and not white.
        QTest::newRow("three digits are not shorthand") << "#fff" << argb(0xFF000FFF);
        QTest::newRow("zero") << "#0" << argb(0xFF000000);
        // The same sum cut to 32 bits: 80516BFA + FF000000 = 17F516BFA, and without the leading 1
        // this is 7F516BFA. In the next row alpha FF becomes FE in the same way, so eight digits
        // come out one lower in alpha than written.
        QTest::newRow("eight digits carry into alpha") << "#80516bfa" << argb(0x7F516BFA);
        QTest::newRow("opaque eight digits wrap") << "#ff516bfa" << argb(0xFE516BFA);
    }
    void toColor()
    {
        QFETCH(QString, text);
        QFETCH(QColor, expected);
        QCOMPARE(hex(ExString::toColor(text)), hex(expected));
    }

    void toColorRejectsNonHexadecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("two #") << "##516bfa";
        QTest::newRow("empty") << "";
        QTest::newRow("# alone") << "#";
        QTest::newRow("not hex digits") << "#51xbfa";
        // This prefix, the leading blank and the sign are accepted by C functions such as strtoul
        // in base 16, so they have to be refused separately.
        QTest::newRow("0x prefix") << "0x516bfa";
        QTest::newRow("leading blank") << " 516bfa";
        QTest::newRow("sign") << "-516bfa";
        // Seventeen digits; sixteen already fill 64 bits.
        QTest::newRow("more digits than a number holds") << "#11112222333344445";
    }
    void toColorRejectsNonHexadecimal()
    {
        QFETCH(QString, text);
        try {
            ExString::toColor(text);
            // QFAIL records the failure and returns; it throws nothing, so the handler below
            // cannot take it for the expected Failure.
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QVERIFY2(failure.text().contains(QStringLiteral("hexadecimal")), qPrintable(failure.text()));
            QVERIFY2(failure.text().contains(text), qPrintable(failure.text()));
        }
    }

    void themeValues_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("primary");
        QTest::addColumn<QColor>("onPrimary");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("onBackground");
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("Light") << 0 << "亮色" << argb(0xFF516BFA) << argb(0xFFE5E9FF) << argb(0xFFFFFFFF)
                               << argb(0xFF000000) << Brightness::Light;
        QTest::newRow("Light1") << 1 << "红色" << argb(0xFFFD5B5F) << argb(0xFFE5E9FF) << argb(0xFFFFFFFF)
                                << argb(0xFF000000) << Brightness::Light;
        QTest::newRow("Light2") << 2 << "咖啡色" << argb(0xFF5F3F28) << argb(0xFFFFFFFF) << argb(0xFFFEEAC7)
                                << argb(0xFF000000) << Brightness::Light;
        QTest::newRow("Dark") << 3 << "深色" << argb(0xFF516BFA) << argb(0xFFE5E9FF) << argb(0xFF1B262C)
                              << argb(0xFFFFFFFF) << Brightness::Dark;
        QTest::newRow("Dark1") << 4 << "黄色" << argb(0xFFFEBC45) << argb(0xFF000000) << argb(0xFF1B262C)
                               << argb(0xFFFFFFFF) << Brightness::Dark;
        QTest::newRow("Dark2") << 5 << "青色" << argb(0xFF18ADB4) << argb(0xFFEEEEEE) << argb(0xFF222831)
                               << argb(0xFFFFFFFF) << Brightness::Dark;
    }
    // The descriptor's values, and the toolkit theme built from them: the generated scheme with the four
    // roles taken from the descriptor.
    void themeValues()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QColor, primary);
        QFETCH(QColor, onPrimary);
        QFETCH(QColor, background);
        QFETCH(QColor, onBackground);
        QFETCH(Brightness, brightness);

        // Comes before the lookup by index and ties the table to the list: a seventh theme fails
        // here until it gets a row of its own.
        QCOMPARE(themeList().size(), size_t(6));
        const MyTheme& descriptor = *themeList().at(index);
        QCOMPARE(descriptor.name(), name);
        QCOMPARE(hex(descriptor.primary()), hex(primary));
        QCOMPARE(hex(descriptor.onPrimary()), hex(onPrimary));
        QCOMPARE(hex(descriptor.background()), hex(background));
        QCOMPARE(hex(descriptor.onBackground()), hex(onBackground));
        QCOMPARE(descriptor.brightness(), brightness);

        const ToolkitTheme theme = descriptor.theme();
        // The same seed and brightness as the descriptor's, so that a difference from the theme's
        // scheme can come only from an override.
        const ColorScheme generated = ColorScheme::tonalSpot(primary, brightness);
        QCOMPARE(theme.colorScheme.brightness, brightness);
        QCOMPARE(hex(theme.colorScheme.primary), hex(primary));
        QCOMPARE(hex(theme.colorScheme.onPrimary), hex(onPrimary));
        QCOMPARE(hex(theme.colorScheme.surface), hex(background));
        QCOMPARE(hex(theme.colorScheme.onSurface), hex(onBackground));
        // The overrides are real ones: the generated roles differ from the descriptor's colours.
        QVERIFY(generated.primary != primary);
        // If a generated role happened to equal the descriptor's colour, the comparisons above
        // would pass even without the override.
        QVERIFY(generated.surface != background);
        // Apart from the four overridden roles, the scheme has to be the generated one unchanged.
        for (const auto& role : ColorScheme::roles()) {
            const std::string_view roleName = role.name;
            if (roleName == "primary" || roleName == "onPrimary" || roleName == "surface" ||
                roleName == "onSurface")
                continue;
            QVERIFY2(theme.colorScheme.*role.member == generated.*role.member, role.name);
        }

        QCOMPARE(theme.fontFamilies, QStringList({"Microsoft YaHei UI", "Noto Sans CJK SC", "Segoe UI Emoji",
                                                  "Noto Color Emoji"}));
        // The colours outside the scheme repeat the descriptor's: background for the page, primary
        // for the tab indicator and the scroll-bar thumb, onBackground for the tab labels.
        QCOMPARE(hex(theme.pageBackground), hex(background));
        QCOMPARE(hex(theme.tabIndicatorColor), hex(primary));
        QCOMPARE(hex(theme.tabLabelColor), hex(onBackground));
        QCOMPARE(hex(theme.scrollbarThumbColor), hex(primary));
        QVERIFY(theme.useMaterial3);
    }

    // Compares addresses, since chooseTheme() hands out references into this list. The casts then
    // fix the order that the indexes in the other tables rely on.
    void themeListIsOneSharedInstance()
    {
        const auto& first = themeList();
        const auto& second = themeList();
        QCOMPARE(&first, &second);
        QVERIFY(dynamic_cast<const Light*>(first.at(0).get()));
        QVERIFY(dynamic_cast<const Light1*>(first.at(1).get()));
        QVERIFY(dynamic_cast<const Light2*>(first.at(2).get()));
        QVERIFY(dynamic_cast<const Dark*>(first.at(3).get()));
        QVERIFY(dynamic_cast<const Dark1*>(first.at(4).get()));
        QVERIFY(dynamic_cast<const Dark2*>(first.at(5).get()));
        for (int i = 3; i < 6; ++i)
            QVERIFY(dynamic_cast<const MyDark*>(first.at(i).get()));
    }

    void chooseTheme_data()
    {
        QTest::addColumn<QString>("themeName");
        QTest::addColumn<int>("expectedIndex");
        QTest::newRow("empty gives Light") << "" << 0;
        QTest::newRow("深色 gives Dark") << "深色" << 3;
        // Names are compared exactly, without trimming. What matches no name gets the first theme,
        // as the English "dark" does below.
        QTest::newRow("trailing blank gives Light") << "深色 " << 0;
        QTest::newRow("unknown gives Light") << "dark" << 0;
        QTest::newRow("last of the list") << "青色" << 5;
        QTest::newRow("a light one by name") << "咖啡色" << 2;
    }
    void chooseTheme()
    {
        QFETCH(QString, themeName);
        QFETCH(int, expectedIndex);
        // The "::" is needed, because inside this class the plain name means the test function
        // itself.
        const MyTheme& chosen = ::chooseTheme(themeName);
        QCOMPARE(&chosen, themeList().at(expectedIndex).get());
    }

    void heightIsATwelveUnitGap()
    {
        // The test takes ownership of the returned widget and deletes it at the end. Equal minimum
        // and maximum are what make the height fixed.
        const std::unique_ptr<QWidget> gap(ThemeUtil::height());
        QCOMPARE(gap->minimumHeight(), 12);
        QCOMPARE(gap->maximumHeight(), 12);
    }

    // Applying a theme reaches the application: palette, fonts, the scroll-bar thumb, and the primary colour
    // that screens read.
    void applyInstallsTheTheme()
    {
        // Holds only before the first apply(). Qt Test runs the functions in the order they are
        // declared, and none above this one applies a theme.
        QCOMPARE(hex(UiTheme::primary()), hex(argb(0xFF516BFA))); // Light until a theme is applied

        // A dark theme and then a light one, so the second has to replace what the first set. The
        // dark one has the same primary as the initial Light, so it is the second, with 5F3F28,
        // that shows the primary changing.
        for (const QString& name : {QStringLiteral("深色"), QStringLiteral("咖啡色")}) {
            const MyTheme& descriptor = ::chooseTheme(name);
            ThemeUtil::apply(*qApp, descriptor.theme());

            QCOMPARE(hex(UiTheme::primary()), hex(descriptor.primary()));
            const QPalette palette = QApplication::palette();
            QCOMPARE(hex(palette.color(QPalette::Window)), hex(descriptor.background()));
            QCOMPARE(hex(palette.color(QPalette::WindowText)), hex(descriptor.onBackground()));
            QCOMPARE(hex(palette.color(QPalette::Button)), hex(descriptor.primary()));
            QCOMPARE(hex(palette.color(QPalette::Highlight)), hex(descriptor.primary()));
            QCOMPARE(hex(palette.color(QPalette::HighlightedText)), hex(descriptor.onPrimary()));
            QCOMPARE(QApplication::font().families(), QStringList({"Microsoft YaHei UI", "Noto Sans CJK SC",
                                                                   "Segoe UI Emoji", "Noto Color Emoji"}));

            // Created after the theme is applied, so that it is drawn with the new style.
            QScrollBar bar(Qt::Vertical);
            bar.setRange(0, 100);
            // The thumb's share is the page step over range plus page step, 50 / 150, about 67 of
            // the 200 pixels. With the value at 0 it lies at the top, so the pixel at (4, 40)
            // falls inside it, half way across the bar's width of 8.
            bar.setPageStep(50);
            bar.resize(8, 200);
            const QImage image = bar.grab().toImage();
            QCOMPARE(hex(image.pixelColor(4, 40)), hex(descriptor.primary()));
        }
    }
};

QUORVANE_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
