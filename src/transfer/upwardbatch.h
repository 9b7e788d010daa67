#pragma once
// The parts of a walk beneath the copy pattern: a row copied on its own, the marks grouped
// in transactions on the branch's database, and the upward batch, which looks up a hundred
// rows in one statement, writes their copies in one transaction and only then marks them.
#include "transfer/recordcopy.h"

#include <QElapsedTimer>
#include <QSet>

namespace varid {

// The marks of an upward walk go to the branch's database in groups, one transaction of up to
// kGroupRows rows or kGroupMs: each mark is issued after its row's copy was committed on the
// main database, and a crash loses at most the last group's marks, whose rows stay "NEW" and
// are found by the next run's lookup. One commit a group instead of one a row also keeps the
// branch's log from growing by a commit a row while the walk's read snapshot holds it open.
class MarkGroup {
public:
    static constexpr int kGroupRows = 256;
    static constexpr qint64 kGroupMs = 200;

    MarkGroup(Connection& local, bool on) : local_(local), on_(on && !local.inTransaction()) {}
    ~MarkGroup() { end(); }

    void begin();
    void marked();
    // What is open is committed; if that fails, it is rolled back and its rows stay "NEW".
    void end() noexcept;

private:
    Connection& local_;
    bool on_;
    int rows_ = 0;
    QElapsedTimer age_;
};

// A row whose key is null or blank cannot be looked up or marked.
bool keyMissing(const RowSet& row, const QStringList& key);
// Which row on the target a lookup finds, by its values as SQL Server compares them.
QString lookupTarget(const Statement& lookup);
// "Select * From X Where ..." as the part of a batch's lookup that tags its rows with the
// batch row `row` ("Select 3 AS X_ROW, * From X Where ..."; without `whole`, the tag alone);
// empty for a lookup of another shape, which cannot go in a batch.
Statement taggedLookup(const Statement& lookup, int row, bool whole = true);
// How many parts a batch of `rows` goes as: 2, 4, 8, 16, 32, 64 or 100 (more only past a
// hundred). A batch's lookup and its marks are padded to it by their last part again, so a
// walk's batches of any size take at most seven texts, each compiled (or kept by SQL
// Server) once a connection.
int paddedParts(int rows);
// The lookups of a batch, in its order, as one statement: each row tagged with its place in
// X_ROW (with its columns when `whole`), padded to `paddedParts` (the padding's tags lie past
// the batch). Empty when one of them cannot go in a batch.
Statement batchLookup(const QVector<Statement>& lookups, bool whole = true);
// Marks of one shape ("… Where G_NID=%1") as one statement a hundred rows ("… IN (…)").
QVector<Statement> groupedMarks(const QVector<Statement>& marks);

// One row of a walk on its own: its lookup, its write in a transaction of its own inside the
// per-row guard, its mark; and a row's mark after a batch.
class RowCopier {
public:
    RowCopier(RecordCopy& copy, const CopyRecipe& recipe, Connection& target, Query& lookup, MarkGroup& marks, RunState& state);

    void one(RowSet& row, int position);
    // Marked whether the copy succeeded or was refused: the night's five-day re-send is the
    // retry for a refused row.
    void mark(RowSet& row);

    RecordCopy& copy;
    const CopyRecipe& recipe;
    Connection& target;
    Query& lookup;
    MarkGroup& marks;
    RunState& state;
};

// A batch of an upward walk, in the order a batch goes: collect its rows, look them all up
// in one statement, write all their copies in one transaction, then mark them. A batch that
// cannot be written whole writes nothing, and its rows go one by one.
class UpwardBatch {
public:
    UpwardBatch(RowCopier& rows, const CopyRecipe& recipe, Connection& source, int limit);

    // The next rows of the walk from `src`'s place: up to the limit, or what kBatchMs of
    // walking gives, each looking up a row no other row of the batch names. A row without a
    // key goes on its own (a batch before it first, so the lines keep their order). False
    // when the walk has ended.
    bool collect(RowSet& src);
    // The batch as one; false with nothing of it written.
    bool send();
    // Its rows one by one, each with its own lookup, write, line and mark.
    void oneByOne();

private:
    bool lookUp();   // `found_`: how many target rows each batch row's lookup found
    bool write();    // one transaction; a failure is rolled back
    void markSent(); // after the commit: what each lookup asked for, then the marks

    RowCopier& rows_;
    const CopyRecipe& r_;
    int limit_;
    RowSet batch_;
    QVector<Statement> lookups_;
    QVector<int> positions_;
    QVector<int> found_;
    QSet<QString> targets_;
};

} // namespace varid
