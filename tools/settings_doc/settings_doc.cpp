// Writes what describes the installation's settings from the program's own table of them
// (InstallationSettings::keys()), so that a setting and its help are written once:
//   settings_doc conf TEMPLATE OUT   the commented settings file the package installs
//   settings_doc man TEMPLATE OUT    the manual page with its options
//   settings_doc docs FILE [--write] checks (or with --write rewrites) the table of settings in a Markdown
//   page
// A template's line "@QUORVANE_SETTINGS@" is replaced by the settings; in a page, the lines between the two
// marker lines below are the table.
#include "base/settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {
const QString templateMarker = QStringLiteral("@QUORVANE_SETTINGS@");
const QString tableBegin =
    QStringLiteral("<!-- settings table: written from src/base/settings.cpp by tools/settings_doc -->");
const QString tableEnd = QStringLiteral("<!-- end of the settings table -->");

void complain(const QString& text)
{
    std::fprintf(stderr, "settings_doc: %s\n", qPrintable(text));
}

bool read(const QString& path, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        complain(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    *text = QString::fromUtf8(file.readAll());
    return true;
}

bool write(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        complain(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// Words of `text` on lines of at most `width` characters, each line starting with `prefix`.
QStringList wrapped(const QString& text, const QString& prefix, int width)
{
    QStringList lines;
    QString current;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!current.isEmpty() && prefix.size() + current.size() + 1 + word.size() > width) {
            lines.append(prefix + current);
            current.clear();
        }
        current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!current.isEmpty())
        lines.append(prefix + current);
    return lines;
}

QString confEntries()
{
    QStringList entries;
    for (const InstallationSettings::Key& key : InstallationSettings::keys()) {
        // The commented line shows the default itself; what an empty one means is said in words.
        const QString help = key.fallback.isEmpty() && key.shownDefault != QLatin1String("none")
                                 ? key.help + QStringLiteral(" Empty: %1.").arg(key.shownDefault)
                                 : key.help;
        QStringList lines = wrapped(help, QStringLiteral("# "), 110);
        lines.append(
            QStringLiteral("# %1 =%2")
                .arg(key.name, key.fallback.isEmpty() ? QString() : QLatin1Char(' ') + key.fallback));
        entries.append(lines.join(QLatin1Char('\n')));
    }
    return entries.join(QStringLiteral("\n\n"));
}

// Text as roff reads it: backslashes written out, no line taken for a request, and (where `minus` is set,
// for names and values that are typed) hyphens as the minus sign a reader can copy.
QString roff(QString text, bool minus)
{
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    if (minus)
        text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

QString manEntries()
{
    QStringList lines;
    for (const InstallationSettings::Key& key : InstallationSettings::keys()) {
        lines.append(QStringLiteral(".TP"));
        lines.append(
            QStringLiteral(".BI \\-\\-%1 \" %2\"").arg(roff(key.name, true), roff(key.valueName, true)));
        // One sentence a line, as roff wants them.
        for (const QString& sentence :
             key.help.split(QRegularExpression(QStringLiteral("(?<=\\.) +")), Qt::SkipEmptyParts))
            lines.append(roff(sentence, false));
        lines.append(
            QStringLiteral("Default: %1.")
                .arg(key.fallback.isEmpty() ? roff(key.shownDefault, false) : roff(key.fallback, true)));
    }
    return lines.join(QLatin1Char('\n'));
}

QString markdownTable()
{
    const auto cell = [](QString text) { return text.replace(QLatin1Char('|'), QStringLiteral("\\|")); };
    QStringList lines{QStringLiteral("| option | value | meaning | default |"),
                      QStringLiteral("|---|---|---|---|")};
    for (const InstallationSettings::Key& key : InstallationSettings::keys())
        lines.append(QStringLiteral("| `--%1` | %2 | %3 | %4 |")
                         .arg(key.name, key.valueName, cell(key.help),
                              key.fallback.isEmpty() ? cell(key.shownDefault)
                                                     : QStringLiteral("`%1`").arg(cell(key.fallback))));
    return lines.join(QLatin1Char('\n'));
}

int fillTemplate(const QString& templatePath, const QString& out, const QString& entries)
{
    QString text;
    if (!read(templatePath, &text))
        return 1;
    QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype marker = lines.indexOf(templateMarker);
    if (marker < 0 || lines.lastIndexOf(templateMarker) != marker) {
        complain(QStringLiteral("%1 needs one line %2").arg(templatePath, templateMarker));
        return 1;
    }
    lines[marker] = entries;
    return write(out, lines.join(QLatin1Char('\n'))) ? 0 : 1;
}

int checkPage(const QString& path, bool rewrite)
{
    QString text;
    if (!read(path, &text))
        return 1;
    QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype begin = lines.indexOf(tableBegin);
    const qsizetype end = lines.indexOf(tableEnd, begin + 1);
    if (begin < 0 || end < 0) {
        complain(QStringLiteral("%1 has no lines \"%2\" and \"%3\" around the table")
                     .arg(path, tableBegin, tableEnd));
        return 1;
    }
    const QString table = markdownTable();
    if (lines.mid(begin + 1, end - begin - 1).join(QLatin1Char('\n')) == table)
        return 0;
    if (!rewrite) {
        complain(
            QStringLiteral("the table of settings in %1 is not the program's; the table is:\n%2\n"
                           "(cmake --build <build folder> --target update_settings_docs writes it there)")
                .arg(path, table));
        return 1;
    }
    lines.remove(begin + 1, end - begin - 1);
    lines.insert(begin + 1, table);
    return write(path, lines.join(QLatin1Char('\n'))) ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    if (arguments.size() == 3 && arguments.at(0) == QLatin1String("conf"))
        return fillTemplate(arguments.at(1), arguments.at(2), confEntries());
    if (arguments.size() == 3 && arguments.at(0) == QLatin1String("man"))
        return fillTemplate(arguments.at(1), arguments.at(2), manEntries());
    if ((arguments.size() == 2 || (arguments.size() == 3 && arguments.at(2) == QLatin1String("--write"))) &&
        arguments.at(0) == QLatin1String("docs"))
        return checkPage(arguments.at(1), arguments.size() == 3);
    complain(
        QStringLiteral("usage: settings_doc conf|man TEMPLATE OUT, or settings_doc docs FILE [--write]"));
    return 2;
}
