#pragma once
// How the last attempt went, kept in the home (varid.status) by the Varid that made it, so
// that `varid --check` on a home a running Varid holds can say it without disturbing it.
#include <QDateTime>
#include <QString>

#include <optional>

namespace varid {

struct AttemptReport {
    enum class Outcome { Transferred, RecordsFailed, NotConnected, BrokeOff, Stopped };
    QDateTime at;
    Outcome outcome = Outcome::Transferred;
    QString cause; // what failed: the step and the database's message, or what was tried

    // One line: the time, the outcome, the cause ("13.12.2026 14:22:05: обрыв связи в
    // Rec_Klient: database is locked").
    QString text() const;
    // The same without the date, the cause's database words put in plain Russian where
    // they are known ("обрыв связи в Rec_Klient: база занята (database is locked)").
    QString summary() const;
    bool failed() const { return outcome != Outcome::Transferred; }
};

// Written whole or not at all; false when the home cannot take it (the run is not disturbed).
bool saveAttemptReport(const QString& home, const AttemptReport& report);
std::optional<AttemptReport> loadAttemptReport(const QString& home);

} // namespace varid
