#pragma once
#include "data/datamodules.h"
#include "transfer/recordcopy.h"
#include "transfer/replacejournal.h"
#include "transfer/runstate.h"

namespace varid {


// How a run ended; the shell does what each ending asks of the timers and counters.
enum class RunEnd {
    Completed,      // run completion after the journal step (switched on or off)
    ConnectionLost, // a step before the journal failed outside its per-row guard
    JournalLost,    // the journal step failed outside its per-row guard
    Stopped,        // a stop was asked for; the run ended between two steps
};

struct RunOutcome {
    RunEnd end = RunEnd::Completed;
    QString failedStep; // the step that broke off or before which the run stopped
    QString error;      // the client's message of that failure
    qint64 mainStatements = 0; // statements sent to the main database: its round trips
    std::array<int, kBarCount> walked{}; // the rows each bar's walk counted, as the run set them
};

// One pass along the transfer chain, as the catalogue orders it. Each step is a file of
// its own: its SQL texts, parameters and order; the copy pattern carries the rest.
class Transfer {
public:
    Transfer(DM& dm, DM2& dm2, RunState& state, const Clock& clock);

    // A journaled replacement left unfinished first, then the steps.
    RunOutcome run();
    // The two halves of run(), for a repair that deletes in between.
    RunOutcome recoverReplacements();
    RunOutcome runSteps();

    // One step alone, in the mode and over the period given, before or after a run's own
    // work: a journaled replacement sent again, a repair's records of other days. It never
    // completes the run (no export stamp, no end line).
    RunOutcome runStepAlone(const StepDef& step, bool incremental, const Period& period);

    // The steps, in chain order, one a line of the catalogue: Rec_Klient to Rec_GL_Book,
    // each defined in its own file (step_<name>.cpp). The journal step completes the run.
#define VARID_STEP_MEMBER(name, bar) void Rec_##name();
    VARID_KINDS(VARID_STEP_MEMBER, VARID_KIND_NONE)
#undef VARID_STEP_MEMBER

private:
    // The step inside its guard, its period replacement journaled before any deletion and
    // forgotten once the step has completed.
    void runStep(const StepDef& step);
    Replacement replacementOf(const StepDef& step) const;

    void Rec_Avans_Line(Query& lines); // the report lines, which have no switch of their own
    RunOutcome lostAt(const StepDef& step, const DbError& e);
    void stampExport();
    void registerBranch(const QString& code);
    // The staff step's passes: staff down, the branch's own staff up, the on/off rows up.
    void staffFromMain(Query& mainList);
    void staffToMain(Query& localList, int barOffset);
    void onOffToMain(Query& onOff);
    // The tickets step's vehicles (a cursor copy, before the tickets) and lines (replaced,
    // after them); the redeemed tickets' lines at night only.
    void sendVehicles(const Statement& selection);
    // The sales step's two walks: the branch's own sales up, the sales addressed to it down.
    void sendOwnSales(Query& ownSet);
    void takeIncomingSales(Query& incomingSet, int barOffset);
    void sendTicketLines(Query& lines, Query* redeemedLines);
    QString line(const QString& lead) const;
    // "с 01.03.2010 по 05.03.2010": the run's period, for the lines that name it.
    QString periodText() const;

    DM& dm_;
    DM2& dm2_;
    RunState& state_;
    const Clock& clock_;
    RecordCopy copy_;
    ReplaceJournal journal_;
    QString journalProblem_; // a re-sent period whose entry could not be removed
    bool completesRun_ = true;
};

// lead + date and time + "  -----": the run's fixed lines.
QString runLine(const QString& lead, const QDateTime& when);

} // namespace varid
