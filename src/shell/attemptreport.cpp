#include "shell/attemptreport.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace varid {

namespace {

const char* const kFile = "varid.status";

struct Name {
    AttemptReport::Outcome outcome;
    QLatin1StringView key;
    QString text;
};

const Name* names()
{
    static const Name n[] = {
        {AttemptReport::Outcome::Transferred, "transferred"_L1, u"передача прошла"_s},
        {AttemptReport::Outcome::RecordsFailed, "records-failed"_L1, u"передача прошла, есть ошибки записей"_s},
        {AttemptReport::Outcome::NotConnected, "not-connected"_L1, u"нет соединения"_s},
        {AttemptReport::Outcome::BrokeOff, "broke-off"_L1, u"обрыв связи"_s},
        {AttemptReport::Outcome::Stopped, "stopped"_L1, u"передача остановлена"_s},
    };
    return n;
}

const Name& nameOf(AttemptReport::Outcome o)
{
    return names()[int(o)];
}

// The database messages an employee meets most, in plain words, the original kept beside.
QString plain(const QString& cause)
{
    static const std::pair<QLatin1StringView, QString> known[] = {
        {"database is locked"_L1, u"база занята"_s},
        {"database table is locked"_L1, u"база занята"_s},
        {"unable to open database file"_L1, u"не удается открыть файл базы"_s},
        {"disk I/O error"_L1, u"ошибка диска"_s},
        {"database or disk is full"_L1, u"диск заполнен"_s},
        {"Login timeout expired"_L1, u"сервер не ответил"_s},
        {"Communication link failure"_L1, u"связь с сервером потеряна"_s},
    };
    for (const auto& [english, russian] : known) {
        const qsizetype at = cause.indexOf(english, 0, Qt::CaseInsensitive);
        if (at >= 0)
            return cause.left(at) + russian + u" ("_s + cause.mid(at).trimmed() + u')';
    }
    return cause;
}

} // namespace

QString AttemptReport::summary() const
{
    const bool where = outcome == Outcome::BrokeOff || outcome == Outcome::Stopped;
    const QString c = plain(cause);
    return nameOf(outcome).text + (c.isEmpty() ? QString() : (where ? u" "_s : u": "_s) + c);
}

QString AttemptReport::text() const
{
    // "обрыв связи в Rec_Klient: …", "передача остановлена перед Rec_Prodlenie", "нет соединения: ГлС: …"
    const bool where = outcome == Outcome::BrokeOff || outcome == Outcome::Stopped;
    return at.toString(u"dd.MM.yyyy hh:mm:ss"_s) + u": "_s + nameOf(outcome).text
        + (cause.isEmpty() ? QString() : (where ? u" "_s : u": "_s) + cause);
}

bool saveAttemptReport(const QString& home, const AttemptReport& report)
{
    // Written whole beside the last one and renamed over it, without a sync of its own: an
    // attempt with nothing new then costs no sync here. What a power cut may take is the
    // report of the last attempt, which the next one writes again.
    const QString path = QDir(home).filePath(QLatin1StringView(kFile));
    QFile f(path + u".new"_s);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QString cause = report.cause;
    cause.replace(u'\n', u' ');
    const QString body = u"time="_s + report.at.toString(Qt::ISODate) + u"\noutcome="_s + nameOf(report.outcome).key
        + u"\ncause="_s + cause + u'\n';
    const QByteArray bytes = body.toUtf8();
    const bool written = f.write(bytes) == bytes.size() && f.flush();
    f.close();
    if (!written) {
        f.remove();
        return false;
    }
    if (std::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    // Where a rename does not replace a file (Windows), the last report goes first.
    QFile::remove(path);
    return QFile::rename(f.fileName(), path);
}

std::optional<AttemptReport> loadAttemptReport(const QString& home)
{
    QFile f(QDir(home).filePath(QLatin1StringView(kFile)));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    AttemptReport r;
    bool known = false;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        const QString key = line.section(u'=', 0, 0), value = line.section(u'=', 1);
        if (key == "time"_L1)
            r.at = QDateTime::fromString(value, Qt::ISODate);
        else if (key == "cause"_L1)
            r.cause = value;
        else if (key == "outcome"_L1)
            for (int i = 0; i < 5; ++i)
                if (names()[i].key == value) {
                    r.outcome = names()[i].outcome;
                    known = true;
                }
    }
    if (!known || !r.at.isValid())
        return std::nullopt;
    return r;
}

} // namespace varid
