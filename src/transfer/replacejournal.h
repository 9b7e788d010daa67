#pragma once
#include <QDate>
#include <QString>
#include <QVector>

namespace varid {

// One period of one kind whose rows on the main database are about to be deleted and sent
// again: the step that replaces them, the branch and the period.
struct Replacement {
    QString step;   // Rec_GL_Book
    QString branch; // KTO_KOD
    QDate from, to;
    // A period a person gave (a period run's, wider than the night's five days): only such
    // an entry may be wider. Written as a fifth field "asked".
    bool asked = false;
    bool operator==(const Replacement& o) const
    {
        return step == o.step && branch == o.branch && from == o.from && to == o.to;
    }
};

// A small file beside the branch database that remembers a period replacement between the deletion
// on the main database and the end of its re-send. It is written and synced before the
// deletion and loses the entry only when the kind's re-send of the period has completed, so
// a kill, a power cut, a break-off or a stop in between is followed by the next run sending
// that period again first. It lives outside the branch's database, whose schema belongs to
// the branch's accounting program.
class ReplaceJournal {
public:
    explicit ReplaceJournal(const QString& path = {}) : path_(path) {}
    bool enabled() const { return !path_.isEmpty(); }
    QString path() const { return path_; }

    // What the file holds; an unreadable line is skipped.
    QVector<Replacement> entries() const;
    // What the file holds, its lines that are no entry, and why it cannot be read at all
    // (a folder where the file should be, no permission); empty when there is no file.
    struct Reading {
        QVector<Replacement> entries;
        QStringList unreadable;
        QString error;
    };
    Reading read() const;
    // Moves `lines` into the file's ".damaged" companion (appended, synced: never lost) and
    // leaves `keep` in the journal. Throws DbError when it cannot.
    void setAside(const QStringList& lines, const QVector<Replacement>& keep);
    // Adds the entry (once) and syncs the file; throws DbError (the database cannot be
    // written now) when it cannot, so that nothing is deleted unremembered.
    void record(const Replacement& r);
    // Removes the entry if it is there; false when the file could not be written (the entry
    // stays, and the period is sent once more by the next run).
    bool clear(const Replacement& r);

    static QString line(const Replacement& r);
    static bool parse(const QString& line, Replacement& r);

private:
    void write(const QVector<Replacement>& entries);

    QString path_;
};

} // namespace varid
