/*
 * Registers the program to start with the system. commandLine builds an Exec value with
 * execArgument's quoting, and forThisSystem picks the backend: the machine's Run key in the
 * registry on Windows, else a desktop entry in the first XDG configuration folder's autostart.
 * Each backend adds, removes, reports and locates the same entry, named by kName.
 */
#include "shell/autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace varid {

namespace {
const QString kName = u"VaridTiveron"_s;

// A value of the desktop entry's Exec key: quoted when it holds a reserved character. Inside
// the quotes '"', '`', '$' and '\\' take a backslash, and the entry's string escaping doubles
// every backslash once more.
QString execArgument(const QString& a)
{
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    // An empty argument counts as reserved, so it is written as "" and stays one argument.
    bool plain = !a.isEmpty();
    for (const QChar c : a)
        if (reserved.contains(c))
            plain = false;
    if (plain)
        return QString(a).replace(QLatin1Char('%'), u"%%"_s); // not a field code
    QString v;
    for (const QChar c : a) {
        // Inside quotes "a$b" becomes "a\\$b" and a lone backslash becomes four, because the
        // entry's string escaping halves them once before the Exec quoting is read.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            v += u"\\\\"_s;
        else if (c == QLatin1Char('\\'))
            v += u"\\\\\\"_s;
        v += c;
    }
    // Doubled after escaping, so a "%" in a quoted path is not read as a field code either.
    v.replace(QLatin1Char('%'), u"%%"_s);
    return QLatin1Char('"') + v + QLatin1Char('"');
}
} // namespace

QString Autostart::commandLine(const QString& executable, const QString& home)
{
    QString c = execArgument(executable);
    if (!home.isEmpty())
        c += u" --home "_s + execArgument(home);
    return c;
}

std::unique_ptr<Autostart> Autostart::forThisSystem()
{
#ifdef Q_OS_WIN
    return std::make_unique<RegistryAutostart>();
#else
    return std::make_unique<XdgAutostart>();
#endif
}

QString XdgAutostart::where() const
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    // Only the first folder of XDG_CONFIG_DIRS is used: with "/opt/x:/etc/xdg" the entry is
    // /opt/x/autostart/VaridTiveron.desktop. Unset or empty gives /etc/xdg.
    const QString first = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0, u"/etc/xdg"_s);
    return QDir(first).filePath(u"autostart/"_s + kName + u".desktop"_s);
}

bool XdgAutostart::add(const QString& command, QString& error)
{
    const QString file = where();
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        error = u"Не удается создать папку %1"_s.arg(QFileInfo(file).absolutePath());
        return false;
    }
    // QSaveFile writes beside the entry and replaces it only on commit, so a failed write leaves
    // any earlier entry as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        error = file + u": "_s + out.errorString();
        return false;
    }
    out.write(u"[Desktop Entry]\nType=Application\nName=Varid\nName[ru]=Rozor данными\n"
                             "Comment=Обмен данными филиала с главной базой\nExec=%1\nTerminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n"_s.arg(command).toUtf8());
    if (!out.commit()) {
        error = file + u": "_s + out.errorString();
        return false;
    }
    return true;
}

void XdgAutostart::remove()
{
    QFile::remove(where()); // a missing entry is no error
}

bool XdgAutostart::present() const
{
    return QFile::exists(where());
}

#ifdef Q_OS_WIN
namespace {
const QString kRunKey = u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
}

QString RegistryAutostart::where() const { return kRunKey + u"\\"_s + kName; }

bool RegistryAutostart::add(const QString& command, QString& error)
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    run.setValue(kName, command);
    // A write to HKEY_LOCAL_MACHINE without the rights shows up only in the status after sync,
    // hence the check after it.
    run.sync();
    if (run.status() != QSettings::NoError) {
        error = u"Нет доступа к реестру: "_s + kRunKey;
        return false;
    }
    return true;
}

void RegistryAutostart::remove()
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    run.remove(kName);
}

bool RegistryAutostart::present() const
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    return run.contains(kName);
}

QString RegistryAutostart::command(const QString& executable, const QString& home) const
{
    // Every part is quoted and given native separators, with no escaping inside the quotes.
    auto quoted = [](const QString& a) { return QLatin1Char('"') + QDir::toNativeSeparators(a) + QLatin1Char('"'); };
    QString c = quoted(executable);
    if (!home.isEmpty())
        c += u" --home "_s + quoted(home);
    return c;
}
#endif

} // namespace varid
