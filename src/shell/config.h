#pragma once
#include <QStringList>

namespace varid {

// Path.ini: ten positional lines; from each a fixed number of leading characters (its
// key and colon) is dropped, whatever they are.
struct PathIni {
    enum Line { GLServerIP, ServerName, AdminName, AdminPass, Interval, TimeOpen, TimeClose, Start,
                GLAliasName, LocalAliasName, Count };

    QStringList values;     // ten values, empty where a line was missing or short
    QStringList messages;   // what the user is told in message boxes
    QStringList warnings;   // what IT is told on standard error and in the day's log
    bool usable = true;     // false: the file could not even be created; start-up stops
    // How the file was read: "UTF-8" (valid UTF-8 holding other than ASCII, with or without
    // its mark) or "Windows-1251" (anything else, as the format has it).
    QString encoding;

    QString value(Line l) const { return values.value(l); }

    static QStringList defaultLines();
    static int dropped(Line l);
    // Reads HOME/Path.ini, creating it with the default lines when it cannot be opened.
    static PathIni load(const QString& home);
};

// Varid's own settings of the link to SQL Server, beside Path.ini (whose ten lines stay as
// they are): HOME/Link.ini, optional, lines "Key: value", '#' or ';' starting a comment.
//   Encryption: require | request | off   where the DSN or freetds.conf does not say; require
//   LoginTimeout: seconds                 how long a login may take; 15
//   LocalLogin: NAME / LocalPass: SECRET  a SQL login for the local server instead of the
//                                         integrated (Kerberos) one
struct LinkIni {
    QString encryption;
    int loginTimeout = 15;
    QString localLogin;
    QString localPassword;
    QStringList warnings; // unknown keys, values that cannot be, a password others can read
    bool present = false;

    static LinkIni load(const QString& home);
};

// A warning when a file holding a password can be read by others than Varid's user and
// group (anyone, or a group the program does not run as); empty when it cannot.
QString secretFileWarning(const QString& path);

// A configuration file's text: UTF-8 when it is valid UTF-8 holding other than ASCII (with
// or without the mark), else Windows-1251; `encoding` names which.
QString decodeConfigText(const QByteArray& bytes, QString* encoding);

// A configuration value as a whole number (blanks around it allowed, decimal, within int);
// the message on failure names the value.
bool toInteger(const QString& text, int& out, QString& message);

} // namespace varid
