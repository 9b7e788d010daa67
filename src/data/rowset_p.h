#pragma once
// What the files of RowSet share and nobody else sees.

#include <QString>

namespace varid::detail {

// The column that carries an embedded row's rowid, for writing it through.
extern const QString kRowId;

// A plain "SELECT * FROM T ..." may be written through (its table comes back in `table`); on
// SQLite its rows carry their rowid.
QString writableText(const QString& sql, bool sqlite, QString& table);

} // namespace varid::detail
