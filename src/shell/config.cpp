/*
 * Reads the program's two settings files and checks them. PathIni::load makes Path.ini with the
 * default lines when it is absent, decodes it through decodeConfigText, then cuts each of its ten
 * lines by position using dropped(). LinkIni::load reads the optional Link.ini line by line as
 * "Key: value" pairs, gathering warnings rather than failing. Both call secretFileWarning only
 * once a password value is set. toInteger turns a read value into an int for callers.
 */
#include "shell/config.h"

#include "shell/runlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace varid {

// Written to a new Path.ini in Windows-1251 with CRLF line ends, in the order of the Line enum.
QStringList PathIni::defaultLines()
{
    return {u"GLServerIP:127.0.0.1"_s, u"ServerName:Server"_s,
            u"AdminName:sa"_s, u"AdminPass:1"_s,
            u"Interval:30"_s, u"TimeOpen:9:00"_s,
            u"TimeClose:19:00"_s, u"Start:60"_s,
            u"GLAliasName:MyTiveron"_s, u"LocalAliasName:MyTiveron"_s};
}

int PathIni::dropped(Line l)
{
    static const int n[Count] = {11, 11, 10, 10, 9, 9, 10, 6, 12, 15};
    return n[l];
}

PathIni PathIni::load(const QString& home)
{
    PathIni ini;
    const QString path = QDir(home).filePath(u"Path.ini"_s);
    // Each failure path returns ten empty values with usable false, so value() still answers for
    // every Line.
    auto give_up = [&](const QString& message) {
        ini.messages << message;
        ini.usable = false;
        ini.values.clear();
        for (int i = 0; i < Count; ++i) ini.values << QString();
        return ini;
    };
    QFile file(path);
    // NewOnly makes the open fail rather than overwrite when a file appears between the existence
    // check and the open.
    if (!QFileInfo::exists(path)) {
        // Only a missing file is created with the defaults.
        QFile out(path);
        // It holds the main login's password: Varid's user and group alone read it.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup)
            || out.write(encode1251(defaultLines().join(u"\r\n"_s) + u"\r\n"_s)) < 0)
            return give_up(u"Не удается создать файл "_s + path + u": "_s + out.errorString());
        out.close();
    }
    // A file that is there but cannot be read is never replaced: the user's settings stay.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return give_up(u"Не удается найти или прочитать фаил запуска \"Path.ini\""_s);
    QByteArray bytes = file.readAll();
    // A read error after a successful open is treated like an unreadable file.
    if (file.error() != QFileDevice::NoError)
        return give_up(u"Не удается найти или прочитать фаил запуска \"Path.ini\""_s);
    // ini.encoding records which decoding was chosen.
    QString text = decodeConfigText(bytes, &ini.encoding);
    text.replace(u"\r\n"_s, u"\n"_s);
    QStringList lines = text.split(QLatin1Char('\n'));
    // Only trailing blank lines are dropped, so a final newline does not count as a line; blank
    // lines in the middle keep their place.
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
        lines.removeLast();
    // Missing lines read empty; the user is told which file is short.
    if (lines.size() < Count)
        ini.messages << u"Path.ini: %1 строк вместо десяти (%2)"_s.arg(lines.size()).arg(path);
    // Blanks around a value are no part of it ("GLServerIP: 10.1.0.5").
    for (int i = 0; i < Count; ++i)
        ini.values << lines.value(i).mid(dropped(Line(i))).trimmed();
    // The permission check runs only when a password is actually stored.
    if (!ini.value(AdminPass).isEmpty()) {
        const QString w = secretFileWarning(path);
        if (!w.isEmpty())
            ini.warnings << w;
    }
    return ini;
}

QString decodeConfigText(const QByteArray& bytes, QString* encoding)
{
    // A UTF-8 byte order mark is stripped before decoding.
    const bool mark = bytes.startsWith("\xEF\xBB\xBF");
    const QByteArray body = mark ? bytes.mid(3) : bytes;
    bool ascii = true;
    for (const char c : body)
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    // Pure ASCII without a mark skips UTF-8 and goes to Windows-1251, which decodes ASCII bytes to
    // the same text.
    if (!ascii || mark) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(body);
        // Bytes that are not valid UTF-8, such as single-byte Cyrillic, fall through to
        // Windows-1251.
        if (!utf8.hasError()) {
            if (encoding)
                *encoding = u"UTF-8"_s;
            return text;
        }
    }
    if (encoding)
        *encoding = u"Windows-1251"_s;
    return decode1251(bytes);
}

QString secretFileWarning(const QString& path)
{
#ifdef _WIN32
    Q_UNUSED(path);
    return {};
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const bool others = st.st_mode & S_IROTH;
    // A group-readable file warns only when its group differs from the effective group: mode 0640
    // owned by the running group is quiet, while 0644 warns about everyone and reports "644".
    const bool group = (st.st_mode & S_IRGRP) && st.st_gid != ::getegid();
    if (!others && !group)
        return {};
    return u"%1 хранит пароль, и его может прочесть %2 (права %3): chmod 640 %1, владелец root или пользователь Varid, группа Varid"_s
        .arg(path, others ? u"любой пользователь машины"_s : u"группа %1"_s.arg(st.st_gid))
        .arg(QString::number(st.st_mode & 07777, 8));
#endif
}

LinkIni LinkIni::load(const QString& home)
{
    LinkIni link;
    const QString path = QDir(home).filePath(u"Link.ini"_s);
    QFile file(path);
    // With no Link.ini, present stays false and every default is kept.
    if (!file.exists())
        return link;
    link.present = true;
    if (!file.open(QIODevice::ReadOnly)) {
        link.warnings << u"%1 cannot be read: %2"_s.arg(path, file.errorString());
        return link;
    }
    QString text = decodeConfigText(file.readAll(), nullptr);
    text.replace(u"\r\n"_s, u"\n"_s);
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        const qsizetype colon = line.indexOf(u':');
        // Keys compare case-insensitively; a line with no colon, or one starting with it, gets an
        // empty key and falls to the unknown-key warning.
        const QString key = colon > 0 ? line.left(colon).trimmed().toLower() : QString();
        const QString value = colon > 0 ? line.mid(colon + 1).trimmed() : QString();
        if (key == u"encryption"_s) {
            const QString w = value.toLower();
            // An invalid value leaves encryption unchanged and is only reported.
            if (w == u"require"_s || w == u"request"_s || w == u"off"_s)
                link.encryption = w;
            else
                link.warnings << u"%1: Encryption \"%2\" is none of require, request, off: require is used"_s.arg(path, value);
        } else if (key == u"logintimeout"_s) {
            bool ok = false;
            const int v = value.toInt(&ok);
            // "0", "601" or "abc" leave loginTimeout at 15 and add a warning.
            if (ok && v > 0 && v <= 600)
                link.loginTimeout = v;
            else
                link.warnings << u"%1: LoginTimeout \"%2\" is no number of seconds from 1 to 600: 15 is used"_s.arg(path, value);
        } else if (key == u"locallogin"_s) {
            link.localLogin = value;
        } else if (key == u"localpass"_s) {
            link.localPassword = value;
        } else {
            // The key alone: a misspelt LocalPass line holds a password.
            link.warnings << u"%1: \"%2\" is not a setting of Link.ini (Encryption, LoginTimeout, LocalLogin, LocalPass)"_s.arg(
                path, colon > 0 ? line.left(colon).trimmed() : u"(a line without a colon)"_s);
        }
    }
    if (link.localLogin.isEmpty() && !link.localPassword.isEmpty())
        link.warnings << u"%1: LocalPass without LocalLogin: the local server keeps its integrated login"_s.arg(path);
    if (!link.localPassword.isEmpty()) {
        const QString w = secretFileWarning(path);
        if (!w.isEmpty())
            link.warnings << w;
    }
    return link;
}

bool toInteger(const QString& text, int& out, QString& message)
{
    bool ok = false;
    // Parses in base 10; values outside int fail, and on failure out is left untouched.
    const int v = text.trimmed().toInt(&ok);
    if (!ok) {
        message = u"'%1' не является целым числом"_s.arg(text);
        return false;
    }
    out = v;
    return true;
}

} // namespace varid
