#include "data/serverlink.h"

#include "data/dberror.h"
#include "data/dialect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <optional>

#ifndef _WIN32
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#endif

using namespace Qt::StringLiterals;

namespace varid {

namespace {

// One section of an ini-style file: its keys lower-cased, blanks and underscores alike.
using Section = QHash<QString, QString>;

QString normalKey(QString key)
{
    key = key.trimmed().toLower();
    key.replace(u'_', u' ');
    return key.simplified();
}

// The sections of an ini-style file (odbc.ini, freetds.conf), by lower-cased name; lines
// starting with ';' or '#' are comments. Nothing when the file cannot be read.
QHash<QString, Section> readIni(const QString& path)
{
    QHash<QString, Section> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    QString current;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = line.mid(1, line.size() - 2).trimmed().toLower();
            out[current];
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || current.isEmpty())
            continue;
        out[current].insert(normalKey(line.left(eq)), line.mid(eq + 1).trimmed());
    }
    return out;
}

// The user's own file, in the home folder the system names for the user (as unixODBC and
// FreeTDS find it), else in $HOME.
QString homeFile(const QString& name)
{
    QString home;
#ifndef _WIN32
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = QFile::decodeName(pw->pw_dir);
#endif
    if (home.isEmpty())
        home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : QDir(home).filePath(name);
}

// What FreeTDS would apply for a section: every file in its order until one defines the
// section, each file's [global] on the way, then the section.
struct ConfLookup {
    Section values;
    QHash<QString, QString> from; // key -> "file [section]"
    QString sectionFile;          // where the section was found; empty when nowhere
};

ConfLookup lookUpConf(const QString& section)
{
    ConfLookup r;
    for (const QString& file : freetdsConfFiles()) {
        if (!QFileInfo(file).isFile())
            continue;
        const auto ini = readIni(file);
        const auto apply = [&](const QString& name) {
            const Section s = ini.value(name);
            for (auto it = s.begin(); it != s.end(); ++it) {
                r.values.insert(it.key(), it.value());
                r.from.insert(it.key(), u"freetds.conf [%1] (%2)"_s.arg(name, file));
            }
        };
        apply(u"global"_s);
        if (!section.isEmpty() && ini.contains(section.toLower())) {
            apply(section.toLower());
            r.sectionFile = file;
            break;
        }
    }
    return r;
}

struct DsnLookup {
    Section values;
    QString file; // where it was found; empty when nowhere
};

DsnLookup lookUpDsn(const QString& name)
{
    for (const QString& file : odbcIniFiles()) {
        const auto ini = readIni(file);
        const auto it = ini.constFind(name.toLower());
        if (it != ini.constEnd() && name.toLower() != u"odbc data sources"_s && name.toLower() != u"odbc"_s)
            return {*it, file};
    }
    return {};
}

bool isTds7(const QString& v)
{
    static const QRegularExpression re(u"^(7\\.[0-4]|8\\.0)$"_s);
    return re.match(v.trimmed()).hasMatch();
}

std::optional<QString> encryptionWord(const QString& v)
{
    const QString w = v.trimmed().toLower();
    if (w == u"require"_s || w == u"request"_s || w == u"off"_s)
        return w;
    return std::nullopt;
}

// "host,port" or "host:port" (one colon: not an IPv6 address) split; the port 0 when none.
void splitHostPort(const QString& value, QString& host, int& port)
{
    host = value;
    port = 0;
    qsizetype sep = value.lastIndexOf(u',');
    if (sep < 0 && value.count(u':') == 1)
        sep = value.indexOf(u':');
    if (sep <= 0)
        return;
    bool ok = false;
    const int p = value.mid(sep + 1).trimmed().toInt(&ok);
    if (!ok || p <= 0 || p > 65535)
        return;
    host = value.left(sep).trimmed();
    port = p;
}

} // namespace

QStringList freetdsConfFiles()
{
    QStringList files;
    const QString conf = qEnvironmentVariable("FREETDSCONF");
    if (!conf.isEmpty())
        files << conf;
    const QString root = qEnvironmentVariable("FREETDS");
    if (!root.isEmpty())
        files << QDir(root).filePath(u"etc/freetds.conf"_s);
    const QString home = homeFile(u".freetds.conf"_s);
    if (!home.isEmpty())
        files << home;
    files << u"/etc/freetds/freetds.conf"_s;
    return files;
}

QStringList odbcIniFiles()
{
    QStringList files;
    const QString user = qEnvironmentVariable("ODBCINI");
    files << (user.isEmpty() ? homeFile(u".odbc.ini"_s) : user);
    const QString sys = qEnvironmentVariable("ODBCSYSINI");
    files << (sys.isEmpty() ? u"/etc/odbc.ini"_s : QDir(sys).filePath(u"odbc.ini"_s));
    files.removeAll(QString());
    return files;
}

namespace {

// A link being resolved: what is known of it, the configuration that applies to it, and the
// port the connection string must name when FreeTDS would find none.
struct Resolving {
    ServerLink link;
    ConfLookup conf;
    QString portFromConf;
};

// A data source of odbc.ini (named, or "DSN=" given): its own words over its freetds.conf
// section's and [global]'s.
void resolveDsn(Resolving& r, const QString& name, const DsnLookup& dsn)
{
    ServerLink& link = r.link;
    ConfLookup& conf = r.conf;
    link.form = ServerLink::Form::Dsn;
    const QString driver = dsn.values.value(u"driver"_s);
    link.freetds = driver.isEmpty() || driver.contains(u"tds"_s, Qt::CaseInsensitive);
    const QString servername = dsn.values.value(u"servername"_s);
    conf = lookUpConf(servername);
    // The DSN's own words win over its section's and [global]'s.
    for (auto it = dsn.values.begin(); it != dsn.values.end(); ++it) {
        conf.values.insert(it.key(), it.value());
        conf.from.insert(it.key(), u"DSN %1 (%2)"_s.arg(name, dsn.file));
    }
    const QString server = dsn.values.value(u"server"_s, conf.values.value(u"host"_s));
    splitHostPort(server, link.host, link.port);
    if (!link.port)
        link.port = conf.values.value(u"port"_s).toInt();
    if (dsn.file.isEmpty()) {
        link.where = u"DSN %1 (нет ни в одном из %2)"_s.arg(name, odbcIniFiles().join(u", "_s));
    } else {
        QStringList said;
        if (!servername.isEmpty())
            said << u"раздел [%1] freetds.conf"_s.arg(servername);
        if (!server.isEmpty())
            said << u"сервер "_s + server;
        if (link.port && !server.contains(u',') && !server.contains(u':'))
            said << u"порт %1"_s.arg(link.port);
        link.where = u"DSN %1 (%2%3)"_s.arg(name, dsn.file, said.isEmpty() ? QString() : u": "_s + said.join(u", "_s));
    }
    link.connectionString = u"DSN="_s + freetdsAttributeValue(name) + u';';
    // A server without a port of its own is SQL Server's default port once the
    // version is pinned (FreeTDS has none for it then).
    const bool hasPort = link.port || conf.values.contains(u"instance"_s) || server.contains(u'\\');
    if (link.freetds && !hasPort && !server.isEmpty() && servername.isEmpty())
        r.portFromConf = u"1433"_s;
}

// A section of freetds.conf named by the server value.
void resolveSection(Resolving& r, const QString& name)
{
    ServerLink& link = r.link;
    const ConfLookup& conf = r.conf;
    link.form = ServerLink::Form::Section;
    splitHostPort(conf.values.value(u"host"_s), link.host, link.port);
    if (!link.port)
        link.port = conf.values.value(u"port"_s).toInt();
    link.where = u"раздел [%1] freetds.conf (%2: host %3%4)"_s.arg(
        name, conf.sectionFile, conf.values.value(u"host"_s),
        link.port ? u", порт %1"_s.arg(link.port) : conf.values.contains(u"instance"_s)
                                                        ? u", экземпляр %1"_s.arg(conf.values.value(u"instance"_s))
                                                        : QString());
    link.connectionString = u"DRIVER={FreeTDS};SERVERNAME="_s + freetdsAttributeValue(name) + u';';
    if (!link.port && !conf.values.contains(u"instance"_s))
        r.portFromConf = u"1433"_s;
}

// A host (with a port) or a host and an instance: only [global] applies.
void resolveHost(Resolving& r, const QString& name, bool plainName)
{
    ServerLink& link = r.link;
    ConfLookup& conf = r.conf;
    conf = lookUpConf(QString()); // [global] only: FreeTDS reads no file for a bare host
    if (plainName)
        link.lookedIn << odbcIniFiles() << freetdsConfFiles();
    if (name.contains(u'\\')) {
        link.form = ServerLink::Form::Instance;
        link.host = name.section(u'\\', 0, 0).trimmed();
        link.where = u"%1 (экземпляр %2, порт от службы SQL Server Browser на UDP 1434)"_s.arg(name, name.section(u'\\', 1));
        link.connectionString = u"DRIVER={FreeTDS};SERVER="_s + freetdsAttributeValue(name) + u';';
    } else {
        link.form = ServerLink::Form::Host;
        splitHostPort(name, link.host, link.port);
        if (!link.port)
            link.port = conf.values.value(u"port"_s).toInt();
        if (!link.port)
            link.port = 1433;
        link.where = u"%1 порт %2"_s.arg(link.host).arg(link.port);
        link.connectionString = u"DRIVER={FreeTDS};SERVER="_s + freetdsAttributeValue(link.host) + u";PORT="_s
            + QString::number(link.port) + u';';
    }
    for (const char* k : {"ca file", "check certificate hostname", "crl file"})
        if (conf.values.contains(QString::fromLatin1(k)))
            link.notes << u"\"%1\" из %2 не действует для сервера, заданного именем или адресом: "
                          "FreeTDS читает его только для сервера, заданного разделом freetds.conf"_s
                              .arg(QString::fromLatin1(k), conf.from.value(QString::fromLatin1(k)));
}

// The protocol version and the encryption: theirs where they set them, else Varid's.
void resolveProtocol(Resolving& r, const ConnectionSettings& s)
{
    ServerLink& link = r.link;
    const ConfLookup& conf = r.conf;
    // A 7.x version of theirs, else 7.4.
    const QString version = conf.values.value(u"tds version"_s);
    if (isTds7(version)) {
        link.tdsVersion = version.trimmed();
        link.tdsVersionFrom = conf.from.value(u"tds version"_s);
    } else {
        link.tdsVersion = u"7.4"_s;
        link.tdsVersionFrom = u"Varid"_s;
        // Debian's [global] says "auto", which is what is replaced here; only another
        // version someone chose is worth a word.
        if (!version.isEmpty() && version.trimmed().toLower() != u"auto"_s)
            link.notes << u"tds version \"%1\" из %2 не используется: Varid работает по TDS 7.4, чтобы вход никогда "
                          "не шёл по TDS 5.0 с паролем в открытом виде"_s.arg(version, conf.from.value(u"tds version"_s));
    }
    // Encryption: theirs where they set it, else Varid's.
    const QString theirs = conf.values.value(u"encryption"_s);
    if (const auto w = encryptionWord(theirs)) {
        link.encryption = *w;
        link.encryptionFrom = conf.from.value(u"encryption"_s);
    } else {
        link.encryption = encryptionWord(s.encryption).value_or(u"require"_s);
        link.encryptionFrom = u"Varid"_s;
        if (!theirs.isEmpty())
            link.notes << u"encryption \"%1\" из %2 — не слово FreeTDS 1.3: используется %3"_s.arg(
                theirs, conf.from.value(u"encryption"_s), link.encryption);
    }
}

// The rest of the connection string: FreeTDS's attributes, the database and the login.
void finishConnectionString(Resolving& r, const ConnectionSettings& s)
{
    ServerLink& link = r.link;
    QString attrs; // the FreeTDS attributes of the link, after the server's own
    if (link.freetds) {
        if (!r.portFromConf.isEmpty())
            attrs += u"PORT="_s + r.portFromConf + u';';
        attrs += u"TDS_Version="_s + link.tdsVersion + u";Encryption="_s + link.encryption + u';';
        if (s.loginTimeout > 0)
            attrs += u"Timeout="_s + QString::number(s.loginTimeout) + u';';
    }
    link.connectionString += u"DATABASE="_s + freetdsAttributeValue(s.database) + u';' + attrs;
    if (s.trusted)
        link.connectionString += u"Trusted_Connection=yes;"_s;
    else
        link.connectionString += u"UID="_s + freetdsAttributeValue(s.user) + u";PWD="_s + freetdsAttributeValue(s.password) + u';';
    if (link.freetds)
        link.connectionString += u"ClientCharset=UTF-8;"_s;
}

ServerLink resolveLink(const ConnectionSettings& s)
{
    const QString value = s.server.trimmed();
    QString name = value;
    bool explicitDsn = false;
    if (value.startsWith(u"DSN="_s, Qt::CaseInsensitive)) {
        name = value.mid(4).trimmed();
        explicitDsn = true;
    }
    const bool plainName = !explicitDsn && !name.isEmpty() && !name.contains(u',') && !name.contains(u':')
        && !name.contains(u'\\');
    Resolving r;
    DsnLookup dsn;
    if (explicitDsn || plainName)
        dsn = lookUpDsn(name);
    if (explicitDsn || !dsn.file.isEmpty())
        resolveDsn(r, name, dsn);
    else if (plainName && !(r.conf = lookUpConf(name)).sectionFile.isEmpty())
        resolveSection(r, name);
    else
        resolveHost(r, name, plainName);
    resolveProtocol(r, s);
    finishConnectionString(r, s);
    return r.link;
}
} // namespace

ServerLink resolveServerLink(const ConnectionSettings& s)
{
    try {
        return resolveLink(s);
    } catch (const DbError& e) {
        // A value FreeTDS cannot take: what was tried is still told, the connect refused.
        ConnectionSettings named = s;
        named.user = named.user.contains(u"};"_s) ? u"(логин с \"};\")"_s : named.user;
        named.password.clear();
        named.database = named.database.contains(u"};"_s) ? u"(имя с \"};\")"_s : named.database;
        named.server = named.server.contains(u"};"_s) ? u"(сервер с \"};\")"_s : named.server;
        ServerLink link = resolveLink(named);
        link.connectionString.clear();
        link.refusal = e.message();
        return link;
    }
}

QString qodbcDatabaseName(const QString& cs)
{
    if (!cs.startsWith(u"DSN="_s, Qt::CaseInsensitive))
        return cs;
    const QString rest = cs.mid(4);
    // QODBC passes a string holding either word as it stands.
    if (rest.contains(u"DRIVER="_s, Qt::CaseInsensitive) || rest.contains(u"SERVER="_s, Qt::CaseInsensitive))
        return cs;
    return rest;
}

QString describeLink(const ServerLink& link, const ConnectionSettings& s)
{
    QString out = link.where + u", база "_s + s.database;
    out += s.trusted ? u", встроенный вход (Kerberos)"_s : u", логин "_s + s.user;
    if (link.freetds)
        out += u", шифрование %1 (%2), TDS %3 (%4)"_s.arg(link.encryption, link.encryptionFrom, link.tdsVersion, link.tdsVersionFrom);
    return out;
}

namespace {
bool kerberosTicketCache()
{
#ifdef _WIN32
    return true;
#else
    QString cache = qEnvironmentVariable("KRB5CCNAME");
    if (cache.startsWith(u"FILE:"_s))
        cache = cache.mid(5);
    if (cache.isEmpty())
        cache = u"/tmp/krb5cc_%1"_s.arg(::getuid());
    else if (cache.contains(u':'))
        return true; // a keyring or a KCM cache: not ours to look into
    return QFileInfo(cache).isFile();
#endif
}
} // namespace

QString explainConnectFailure(const ServerLink& link, const ConnectionSettings& s, const QString& driverText)
{
    QString out = describeLink(link, s) + u": "_s + driverText;
    const auto says = [&](const char* t) { return driverText.contains(QLatin1String(t), Qt::CaseInsensitive); };
    QStringList why;
    if (says("Unknown host machine name") || says("Data source name not found")) {
        if (!link.lookedIn.isEmpty())
            why << u"\"%1\" — не источник данных ODBC (искали в %2), не раздел freetds.conf (искали в %3) и не "
                   "имя хоста, известное DNS"_s.arg(s.server.trimmed(), odbcIniFiles().join(u", "_s), freetdsConfFiles().join(u", "_s));
        else
            why << u"имя хоста неизвестно DNS"_s;
    } else if (says("Timeout expired") || says("timed out")) {
        why << u"сервер не ответил за время входа %1 с (LoginTimeout в Link.ini)"_s.arg(s.loginTimeout);
    } else if (says("Login failed") || says("Cannot open database") || says("unavailable or does not exist")) {
        // The server's or the network's own words say it all.
    } else if (s.trusted && link.freetds) {
        why << u"встроенный вход на Linux — это Kerberos: FreeTDS нашёл %1; проверьте билет пользователя Varid "
               "(klist), /etc/krb5.conf и имя сервера MSSQLSvc/%2:%3 или дайте локальному серверу вход SQL "
               "(LocalLogin и LocalPass в Link.ini)"_s
                   .arg(kerberosTicketCache() ? u"кэш билетов, но войти с ним не смог"_s : u"нет билета Kerberos"_s,
                        link.host)
                   .arg(link.port ? link.port : 1433);
    }
    // A server that closed on us said nothing about encryption; one that answered and was
    // left by the client may have said it cannot encrypt: ask it again, without a login.
    if (link.freetds && link.encryption == u"require"_s && why.isEmpty() && !link.host.isEmpty() && link.port
        && !says("Unexpected EOF") && !says("Login failed") && !says("Cannot open database")
        && !says("unavailable or does not exist")) {
        if (preloginEncryption(link.host, link.port, 3000) == 2)
            why << u"сервер не поддерживает шифрование (его pre-login отвечает ENCRYPT_NOT_SUP), а Varid его требует: "
                   "дайте серверу сертификат или понизьте связь строкой \"Encryption: request\" (или \"off\") в Link.ini "
                   "либо \"encryption = request\" в его разделе freetds.conf или DSN"_s;
    }
    for (const QString& n : link.notes)
        why << n;
    if (!why.isEmpty())
        out += u" ("_s + why.join(u"; "_s) + u')';
    return out;
}

int preloginEncryption(const QString& host, int port, int timeoutMs)
{
#ifdef _WIN32
    Q_UNUSED(host); Q_UNUSED(port); Q_UNUSED(timeoutMs);
    return -1;
#else
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &res) != 0 || !res)
        return -1;
    const int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol);
    if (fd < 0) {
        ::freeaddrinfo(res);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto waitFor = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, int(left));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    };
    int result = -1;
    const int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if ((rc == 0 || errno == EINPROGRESS) && waitFor(POLLOUT)) {
        // A pre-login packet: VERSION and ENCRYPTION (asking for it), then the terminator.
        const unsigned char packet[] = {0x12, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00,
                                        0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00, 0x01, 0xFF,
                                        0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
        QByteArray reply;
        if (::send(fd, packet, sizeof packet, MSG_NOSIGNAL) == ssize_t(sizeof packet)) {
            while (waitFor(POLLIN)) {
                char buf[512];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                reply.append(buf, n);
                if (reply.size() >= 8 && reply.size() >= ((uchar(reply[2]) << 8) | uchar(reply[3])))
                    break;
            }
        }
        // The options follow the 8-byte header: token, offset, length; ENCRYPTION is token 1.
        const QByteArray body = reply.mid(8);
        for (qsizetype i = 0; i + 5 <= body.size() && uchar(body[i]) != 0xFF; i += 5) {
            const int offset = (uchar(body[i + 1]) << 8) | uchar(body[i + 2]);
            if (uchar(body[i]) == 0x01 && offset < body.size()) {
                result = uchar(body[offset]);
                break;
            }
        }
    }
    ::close(fd);
    return result;
#endif
}

} // namespace varid
