#pragma once
#include <QString>
#include <QVariantList>

#include <memory>

class QSqlQuery;

namespace varid {

// The parameters of a statement QODBC has prepared for SQL Server, each value bound by its
// own type: text as NVARCHAR(4000) (NVARCHAR(MAX) when longer), a date as a date-time, a
// number as an exact DECIMAL(38,10), an integer as a BIGINT, a null as a null of its value's
// type. QODBC itself binds text as VARCHAR through FreeTDS, which SQL Server reads in the
// database's code page: a Kazakh letter is lost, or the driver refuses the row.
//
// Prepare the query once, apply() the values before each exec() (with no values of Qt's
// own): the results are read through the query as usual. The declared types stay the same
// from one execution to the next, so FreeTDS prepares the statement once (sp_prepexec) and
// then only executes it (sp_execute), one round trip each and one plan on the server.
class TypedBinds {
public:
    TypedBinds();
    ~TypedBinds();
    TypedBinds(const TypedBinds&) = delete;
    TypedBinds& operator=(const TypedBinds&) = delete;

    // Puts `values` into `q`'s parameters; the driver's complaint, or empty. A parameter is
    // bound anew only when its type changes or its value outgrows its buffer.
    QString apply(QSqlQuery& q, const QVariantList& values);

    // What a value goes to SQL Server as: "NVARCHAR(4000)", "DATETIME", "DECIMAL(38,10)",
    // "BIGINT", ..., with " NULL" for a null.
    static QString sqlTypeOf(const QVariant& v);
    // The decimal text a number goes as: its shortest digits, at most ten after the point.
    static QString decimalText(double d);

private:
    struct Slots;
    std::unique_ptr<Slots> slots_;
};

} // namespace varid
