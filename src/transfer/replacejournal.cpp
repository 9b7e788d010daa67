/*
 * Keeps pending period replacements in a text file, one semicolon-separated line per entry. record
 * and clear reread the whole file through entries(), change the list and rewrite it through
 * write(). write swaps the file in through QSaveFile, or removes it when the list is empty, and
 * off Windows then syncs the folder. read() separates parsed entries from lines that do not parse,
 * and setAside moves such lines to a ".damaged" companion before rewriting. Equality ignores the
 * asked flag, so duplicates are decided by step, branch and dates alone.
 */
#include "transfer/replacejournal.h"

#include "data/dberror.h"
#include "data/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
#endif

namespace varid {

QString ReplaceJournal::line(const Replacement& r)
{
    // parse reads both date fields as dd.MM.yyyy, so shortDate must yield that form for a written
    // line to read back.
    return r.step + QLatin1Char(';') + r.branch + QLatin1Char(';') + shortDate(r.from) + QLatin1Char(';') + shortDate(r.to)
        + (r.asked ? u";asked"_s : QString());
}

bool ReplaceJournal::parse(const QString& line, Replacement& r)
{
    // A trailing semicolon gives an empty fifth part, which the "asked" check below rejects; an
    // empty branch is accepted.
    const QStringList parts = line.trimmed().split(QLatin1Char(';'));
    if ((parts.size() != 4 && parts.size() != 5) || parts[0].isEmpty())
        return false;
    if (parts.size() == 5 && parts[4] != QLatin1String("asked"))
        return false;
    r.step = parts[0];
    r.branch = parts[1];
    r.from = QDate::fromString(parts[2], u"dd.MM.yyyy"_s);
    r.to = QDate::fromString(parts[3], u"dd.MM.yyyy"_s);
    r.asked = parts.size() == 5;
    // On a bad date r is left partly filled, and callers discard it.
    return r.from.isValid() && r.to.isValid();
}

ReplaceJournal::Reading ReplaceJournal::read() const
{
    Reading out;
    if (!enabled())
        return out;
    const QFileInfo info(path_);
    // A dangling symlink is not "no file": it goes on to the error below, since isFile is false
    // for it.
    if (!info.exists() && !info.isSymLink())
        return out;
    QFile f(path_);
    if (!info.isFile() || !f.open(QIODevice::ReadOnly)) {
        out.error = u"the replacement journal %1 cannot be read: %2"_s
                        .arg(QDir::toNativeSeparators(path_), info.isDir() ? u"it is a folder"_s : f.errorString());
        return out;
    }
    // Each line is trimmed before parsing, so Windows line ends and stray spaces are harmless; the
    // first of two equal entries wins, even if only the other carries "asked".
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString text = QString::fromUtf8(raw);
        if (text.trimmed().isEmpty())
            continue;
        Replacement r;
        if (!parse(text, r))
            out.unreadable << text.trimmed();
        else if (!out.entries.contains(r))
            out.entries << r;
    }
    return out;
}

QVector<Replacement> ReplaceJournal::entries() const
{
    return read().entries;
}

// The lines are appended and flushed before the journal is rewritten, so a failure between the two
// leaves them in both files rather than in neither.
void ReplaceJournal::setAside(const QStringList& lines, const QVector<Replacement>& keep)
{
    if (!enabled() || lines.isEmpty())
        return;
    const QString aside = path_ + u".damaged"_s;
    QFile f(aside);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        throw DbError(u"the replacement journal's entries cannot be set aside in %1: %2"_s
                          .arg(QDir::toNativeSeparators(aside), f.errorString()), true);
    QByteArray text;
    for (const QString& l : lines)
        text += l.toUtf8() + "\n";
    if (f.write(text) != text.size() || !f.flush())
        throw DbError(u"the replacement journal's entries cannot be set aside in %1: %2"_s
                          .arg(QDir::toNativeSeparators(aside), f.errorString()), true);
#ifndef _WIN32
    ::fsync(f.handle());
#endif
    f.close();
    write(keep);
}

void ReplaceJournal::record(const Replacement& r)
{
    if (!enabled())
        return;
    // Lines that do not parse are dropped by this rewrite; call setAside first to keep them.
    QVector<Replacement> all = entries();
    if (all.contains(r))
        return;
    all << r;
    write(all);
}

bool ReplaceJournal::clear(const Replacement& r)
{
    if (!enabled())
        return true;
    QVector<Replacement> all = entries();
    // removeAll returns the count removed; zero means the file is already right.
    if (!all.removeAll(r))
        return true;
    try {
        write(all);
        return true;
    } catch (const DbError&) {
        return false; // left in place: the next run sends the period once more, which loses nothing
    }
}

void ReplaceJournal::write(const QVector<Replacement>& all)
{
    const auto fail = [this](const QString& why) {
        return DbError(u"the replacement journal %1 cannot be written: %2"_s.arg(QDir::toNativeSeparators(path_), why), true);
    };
    // An empty list removes the file, so a later read finds no file and reports nothing.
    if (all.isEmpty()) {
        if (QFile::exists(path_) && !QFile::remove(path_))
            throw fail(u"it cannot be removed"_s);
    } else {
        QSaveFile f(path_);
        if (!f.open(QIODevice::WriteOnly))
            throw fail(f.errorString());
        QByteArray text;
        for (const Replacement& r : all)
            text += line(r).toUtf8() + "\n";
        if (f.write(text) != text.size())
            throw fail(f.errorString());
        if (!f.commit()) // flushed and synced, then renamed over the old file
            throw fail(f.errorString());
    }
#ifndef _WIN32
    // The rename (or removal) itself lasts a power cut only once its folder is synced.
    const int dir = ::open(QFile::encodeName(QFileInfo(path_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    // A folder that cannot be opened is skipped without an error.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
}

} // namespace varid
