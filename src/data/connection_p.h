#pragma once
// What the files of Connection share and nobody else sees.

#include "data/errorclass.h"
#include "data/values.h"

#include <QSqlError>

struct sqlite3_context;
struct sqlite3_value;

namespace varid::detail {

// SQL Server's '+' on the embedded file: two texts are concatenated, anything else is added.
void tsqlAdd(sqlite3_context* ctx, int, sqlite3_value** argv);

// The driver's text of a failure, never empty.
QString errorText(const QSqlError& e);

// A failure of `source` as the run sees it: unavailable or a refusal, by the error classes.
DbError dbError(ErrorSource source, const QSqlError& e);

} // namespace varid::detail
