#pragma once
#include <QString>
#include <QStringList>

namespace varid {

struct ConnectionSettings;

// How a server value of Path.ini reaches SQL Server through unixODBC and FreeTDS, with the
// settings the chain's IT gave in odbc.ini and freetds.conf applied. A value is, in this
// order:
//   DSN=NAME                  the ODBC data source NAME;
//   host,port / host:port     that host at that port;
//   host\instance             that named instance, its port asked of the browser service;
//   NAME                      an ODBC data source when odbc.ini defines NAME (the user's file
//                             first, then the system's), else a freetds.conf section when a
//                             freetds.conf defines [NAME], else a host name or address;
// blanks around the value are dropped. Whatever the configuration says, the protocol is
// TDS 7.x (a 7.x version the DSN, the section or [global] sets is kept, anything else is
// 7.4: FreeTDS's "auto" falls back to TDS 5.0, whose login carries the password in clear),
// and the link is encrypted as the DSN, the section or [global] says, else as Varid's own
// setting says (require by default).
struct ServerLink {
    enum class Form { Dsn, Section, Host, Instance };
    Form form = Form::Host;
    QString connectionString;  // what QODBC is given; holds the password
    QString where;             // what was tried: "DSN BRANCH7 (/etc/odbc.ini: server 10.1.0.5)"
    QString encryption;        // require, request or off
    QString encryptionFrom;    // who said so: "Varid", "freetds.conf [global]", "DSN BRANCH7" ...
    QString tdsVersion;        // 7.0 ... 7.4
    QString tdsVersionFrom;
    QString host;              // where known: for the pre-login probe that explains a failure
    int port = 0;
    QStringList notes;         // what of the configuration could not be applied, and why
    bool freetds = true;       // false: a DSN of another driver, given only its own settings
    // Every place a bare name was looked for, for the message when it was found nowhere.
    QStringList lookedIn;
    // Why no connection string could be made (a value FreeTDS cannot take); the string is
    // then empty and a connect fails with this.
    QString refusal;
};

// The link for the settings; `settings.server` as Path.ini gives it.
ServerLink resolveServerLink(const ConnectionSettings& settings);

// A connection string as QODBC must be given it: QODBC puts "DSN=" before a name that holds
// neither "DRIVER=" nor "SERVER=", so a string that starts with "DSN=" goes without it.
QString qodbcDatabaseName(const QString& connectionString);

// One line for IT naming what a connection tries: server form, database, login (never the
// password), encryption and protocol.
QString describeLink(const ServerLink& link, const ConnectionSettings& settings);

// A connect that failed, told so that IT can act on it: what was tried, the driver's own
// words, and what they mean where they are known to mislead (an unknown name, a silent
// server, a Kerberos login without a ticket, a server that cannot encrypt).
QString explainConnectFailure(const ServerLink& link, const ConnectionSettings& settings, const QString& driverText);

// Asks host:port for its pre-login answer and returns its ENCRYPTION byte (0 off, 1 on,
// 2 not supported, 3 required), or -1 when the server did not answer within `timeoutMs`.
int preloginEncryption(const QString& host, int port, int timeoutMs);

// The configuration files FreeTDS and unixODBC read, in their order (for the messages).
QStringList freetdsConfFiles();
QStringList odbcIniFiles();

} // namespace varid
