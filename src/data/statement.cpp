/*
 * Turns a Statement into the two forms it is sent in. text() splices each value in as a quoted
 * literal, parameters() puts a '?' for each mark and lists the values in mark order, and join
 * concatenates statements while renumbering their marks. All three walk the SQL with split, which
 * reports the text between marks and each mark's value index.
 */
#include "data/statement.h"

#include "data/values.h"

using namespace Qt::StringLiterals;

namespace varid {

QString Statement::text() const
{
    if (values_.isEmpty())
        return sql_;
    QString out;
    out.reserve(sql_.size() + 16 * values_.size());
    split([&out](QStringView piece) { out += piece; }, [&out, this](int i) {
        const QVariant& v = values_[i];
        // A Stamp is written with its time even at midnight; any other value takes textForm.
        out += quoted(v.typeId() == qMetaTypeId<Stamp>() ? v.value<Stamp>().at.toString(u"dd.MM.yyyy hh:mm:ss"_s)
                                                          : textForm(v));
    });
    return out;
}

Statement::Parameters Statement::parameters() const
{
    Parameters p;
    if (values_.isEmpty()) {
        p.sql = sql_;
        return p;
    }
    p.sql.reserve(sql_.size() + 2 * values_.size());
    split([&p](QStringView piece) { p.sql += piece; }, [&p, this](int i) {
        const QVariant& v = values_[i];
        p.sql += QLatin1Char('?');
        // A mark used twice appends its value twice, so the values line up with the '?'s.
        if (v.typeId() == qMetaTypeId<Stamp>())
            p.values << QVariant(v.value<Stamp>().at);
        else if (v.typeId() == QMetaType::QDate && v.toDate().isValid())
            p.values << QVariant(wallClock(v.toDate()));
        else if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
            p.values << v;
        else
            p.values << QVariant(v.isNull() || !v.isValid() ? QString(QLatin1String("")) : textForm(v));
    });
    return p;
}

Statement Statement::join(const QVector<Statement>& parts, const QString& separator)
{
    QString sql;
    QVariantList values;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        if (k > 0)
            sql += separator;
        const Statement& p = parts[k];
        p.split([&sql](QStringView piece) { sql += piece; }, [&](int i) {
            values << p.values()[i];
            // For example, "A=%1" with [x] and then "B=%1" with [y], joined by " AND ", give "A=%1
            // AND B=%2" with [x, y].
            sql += QLatin1Char('%') + QString::number(values.size());
        });
    }
    return Statement(sql, values);
}

} // namespace varid
