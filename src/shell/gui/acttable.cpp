/*
 * Dialog that lists one act's reconciliation rows, marks the failing ones, and sends a failing day
 * again on request. reload reads Act::printSet, keeps only rows whose owner is act::owner, and
 * fills a source model whose first cell holds the row's index in rows_. A sort and filter proxy
 * sits between that model and the view, so every lookup maps back through that index. Selecting a
 * failing row fills the lower table with record differences. A repair runs through the Station,
 * whose callback rebuilds the act and reloads, which is why the destructor waits for the run.
 */
#include "shell/gui/acttable.h"

#include "data/values.h"
#include "reconcile/report.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace varid {

namespace {
// The order matches the header labels; Columns is the count used to size the model.
enum Column { Section, Title, Day, Name, LocalCount, LocalSum, MainCount, MainSum, Verdict, Columns };
// Qt::UserRole already carries each cell's sort key, so the position in rows_ goes in the next
// role.
const int kIndexRole = Qt::UserRole + 1;

// The proxy sorts by Qt::UserRole, so days and figures sort by their raw values rather than their
// formatted text; without a sort key that role stays unset.
QStandardItem* cell(const QString& text, const QVariant& sortKey = {})
{
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    if (sortKey.isValid())
        item->setData(sortKey, Qt::UserRole);
    return item;
}
} // namespace

ActTable::ActTable(Station& st, const ActRequest& period, QWidget* parent) : QDialog(parent), st_(st), period_(period)
{
    setWindowTitle(u"Акт сверки: расхождения с %1 по %2"_s.arg(shortDate(period.from), shortDate(period.to)));
    resize(980, 640);
    model_ = new QStandardItemModel(0, Columns, this);
    model_->setHorizontalHeaderLabels({u"№"_s, u"Раздел"_s, u"День"_s, u"Вид"_s,
                                       u"Кол-во филиал"_s, u"Сумма филиал"_s, u"Кол-во ГлС"_s,
                                       u"Сумма ГлС"_s, u"Итог"_s});
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(Qt::UserRole);
    // showOnlyFailures puts act::failed into this column's filter; an empty string shows every row
    // again.
    proxy_->setFilterKeyColumn(Verdict);
    view_ = new QTableView(this);
    view_->setObjectName(u"ActRows"_s);
    view_->setModel(proxy_);
    view_->horizontalHeader()->setSortIndicator(Section, Qt::AscendingOrder); // the print's order first
    view_->setSortingEnabled(true);
    view_->setWordWrap(false);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->verticalHeader()->hide();

    records_ = new QTableWidget(0, 6, this);
    records_->setObjectName(u"ActRecords"_s);
    records_->setHorizontalHeaderLabels({u"Где"_s, u"Ключ"_s, u"Номер"_s, u"Дата"_s,
                                         u"Сумма филиал"_s, u"Сумма ГлС"_s});
    records_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    records_->horizontalHeader()->setStretchLastSection(true);
    records_->verticalHeader()->hide();

    onlyFailures_ = new QCheckBox(u"только Oшибка"_s, this);
    repair_ = new QPushButton(u"Отправить заново"_s, this);
    repair_->setEnabled(false);
    status_ = new QLabel(this);
    auto* close = new QPushButton(u"Закрыть"_s, this);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(view_);
    split->addWidget(records_);
    split->setSizes({420, 200});
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(onlyFailures_);
    buttons->addWidget(status_, 1);
    buttons->addWidget(repair_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addLayout(buttons);

    connect(onlyFailures_, &QCheckBox::toggled, this, [this](bool on) { showOnlyFailures(on); });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { showDetail(); });
    connect(repair_, &QPushButton::clicked, this, [this] { repairSelected(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A replaceable member: by default a modal Yes/No box whose details list the records to be
    // deleted, and repairSelected goes on only after Yes.
    confirm = [this](const QString& question, const QString& records) {
        QMessageBox box(QMessageBox::Question, u"Отправить заново"_s, question, QMessageBox::Yes | QMessageBox::No, this);
        box.setDetailedText(records);
        return box.exec() == QMessageBox::Yes;
    };
    reload();
}

ActTable::~ActTable()
{
    st_.waitForRun(); // a repair and its act rebuild still call back here
}

void ActTable::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Wide enough that the last column ("Итог") shows whole when the table opens: measured
    // once the window stands on the screen, widened then.
    QTimer::singleShot(0, this, [this] {
        // Header length minus viewport width: a 1000-pixel header in a 960-pixel viewport widens
        // the window by 42.
        const int missing = view_->horizontalHeader()->length() - view_->viewport()->width();
        if (missing > 0)
            resize(width() + missing + 2, height());
    });
}

QString ActTable::statusText() const
{
    return status_->text();
}

void ActTable::reload()
{
    // The row in view and the selection are kept across a reload (after a repair the act is
    // read again): by their group, not by their place, which the new verdicts may change.
    const ActRow* was = selected();
    // The key is taken before rows_ is replaced, because the selected pointer points into the old
    // vector.
    const std::optional<QString> keep = was ? std::optional<QString>(groupKey(*was)) : std::nullopt;
    const int scrolled = view_->verticalScrollBar()->value();
    QVector<ActRow> fresh;
    try {
        for (const ActRow& r : Act::printSet(st_.dm()))
            if (r.owner == act::owner)
                fresh << r;
    } catch (const DbError& e) {
        status_->setText(u"Акт не прочитан: "_s + e.message());
        return; // the rows shown stay
    }
    rows_ = fresh;
    // Keeps selectionChanged from running showDetail for each removal and reselection; it runs
    // once at the end instead.
    const QSignalBlocker quiet(view_->selectionModel());
    model_->removeRows(0, model_->rowCount());
    int failed = 0;
    for (int i = 0; i < rows_.size(); ++i) {
        const ActRow& r = rows_[i];
        const bool bad = r.verdict != act::ok;
        // Adds 1 for each row whose verdict is not act::ok.
        failed += bad;
        QList<QStandardItem*> line{cell(QString::number(r.section), r.section), cell(r.title, r.title),
                                   cell(shortDate(r.day), r.day), cell(r.name, r.name),
                                   cell(actFigure(r.localCount, false), r.localCount), cell(actFigure(r.localSum, true), r.localSum),
                                   cell(actFigure(r.mainCount, false), r.mainCount), cell(actFigure(r.mainSum, true), r.mainSum),
                                   cell(r.verdict, r.verdict)};
        // Column 0 holds the index because the proxy reorders rows; selected() and the reselection
        // below read it back.
        line[0]->setData(i, kIndexRole);
        for (int c = 0; c < line.size(); ++c) {
            if (bad) {
                line[c]->setBackground(QColor(244, 199, 195));
                QFont f = line[c]->font();
                f.setBold(true);
                line[c]->setFont(f);
            }
            // Only the count and sum columns are right-aligned.
            if (c >= LocalCount && c <= MainSum)
                line[c]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        model_->appendRow(line);
    }
    status_->setText(u"Строк: %1, расхождений: %2"_s.arg(rows_.size()).arg(failed));
    if (!sized_) {
        view_->resizeColumnsToContents(); // once: a reload keeps the widths the user sees
        sized_ = true;
    }
    if (keep) {
        // The search runs in the proxy's current order and filter, so a group that is filtered out
        // or no longer present leaves nothing selected.
        for (int row = 0; row < proxy_->rowCount(); ++row) {
            const int i = proxy_->index(row, 0).data(kIndexRole).toInt();
            if (groupKey(rows_[i]) == *keep) {
                view_->selectionModel()->select(proxy_->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                view_->selectionModel()->setCurrentIndex(proxy_->index(row, 0), QItemSelectionModel::NoUpdate);
                break;
            }
        }
    }
    // The scroll position is restored by value, not by row, so it keeps its place even when the
    // selected row has moved.
    view_->verticalScrollBar()->setValue(scrolled);
    showDetail();
}

QString ActTable::groupKey(const ActRow& r)
{
    // Fields are joined with an unlikely separator so that section 1 with title "2x" and section
    // 12 with title "x" give different keys.
    return QString::number(r.section) + QChar(0x1f) + r.title + QChar(0x1f) + shortDate(r.day) + QChar(0x1f) + r.name;
}

void ActTable::showOnlyFailures(bool on)
{
    // setChecked emits toggled only on a change, so a call coming from the checkbox itself does
    // not loop.
    onlyFailures_->setChecked(on);
    proxy_->setFilterFixedString(on ? act::failed : QString());
}

// Counts rows after filtering.
int ActTable::rowCount() const { return proxy_->rowCount(); }

QString ActTable::selectedText() const
{
    const ActRow* r = selected();
    return r ? groupKey(*r) : QString();
}

void ActTable::selectRow(int row)
{
    // The row is a view (proxy) row, not an index into rows_.
    view_->selectRow(row);
    showDetail();
}

const ActRow* ActTable::selected() const
{
    const QModelIndexList picked = view_->selectionModel()->selectedRows();
    if (picked.isEmpty())
        return nullptr;
    const int i = proxy_->mapToSource(picked.first()).siblingAtColumn(0).data(kIndexRole).toInt();
    // An index outside rows_ gives null rather than a stale row.
    return i >= 0 && i < rows_.size() ? &rows_[i] : nullptr;
}

void ActTable::showDetail()
{
    detail_.clear();
    const ActRow* r = selected();
    const bool failing = r && r->verdict != act::ok;
    // Repair is offered only for a failing row whose section kindOfSection can map to a record
    // kind.
    repair_->setEnabled(failing && kindOfSection(r->section) != nullptr);
    if (failing) {
        try {
            // If this fails, the lower table stays empty and the status line shows the error.
            detail_ = groupDifferences(st_.dm(), st_.dm2(), period_.branch, *r);
        } catch (const DbError& e) {
            status_->setText(e.message());
        }
    }
    records_->setRowCount(int(detail_.size()));
    records_->setWordWrap(false);
    for (int i = 0; i < detail_.size(); ++i) {
        const RecordDiff& d = detail_[i];
        // A side that holds no such record shows nothing, not a sum of 0.
        const QString local = d.side == RecordDiff::OnlyMain ? QString() : actFigure(d.localAmount, true);
        const QString main = d.side == RecordDiff::OnlyBranch ? QString() : actFigure(d.mainAmount, true);
        const QStringList cells{sideText(d.side), d.key, d.number, d.date, local, main};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c >= 4)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            records_->setItem(i, c, item);
        }
    }
    // Column widths are fitted again on each new selection.
    records_->resizeColumnsToContents();
}

void ActTable::repairSelected()
{
    const ActRow* r = selected();
    if (!r)
        return;
    const RecordKind kind = kindOfSection(r->section);
    const QDate day = r->day;
    // What would be deleted on the main database: every record of this branch of that day
    // and kind that the branch no longer holds.
    QStringList gone;
    try {
        // Compared over the whole day and kind, not just the selected group, because the repair
        // sends that whole day.
        const QVector<RecordDiff> diffs = dayDifferences(st_.dm(), st_.dm2(), period_.branch, kind, day);
        const Resend elsewhere = heldElsewhere(st_.dm(), period_.branch, kind, diffs); // sent again, not deleted
        // Only records the main database holds and no other source sends again are listed as
        // deleted, each as key, date and the amount with two decimals.
        for (const RecordDiff& d : diffs)
            if (d.side == RecordDiff::OnlyMain && !elsewhere.keys.contains(d.key))
                gone << d.key + u", "_s + d.date + u", "_s + QString::number(d.mainAmount, 'f', 2);
    } catch (const DbError& e) {
        status_->setText(e.message());
        return;
    }
    // The section by its Russian title, as the act prints it.
    const QString title = r->title;
    const QString question = u"Отправить на ГлС заново «%1» за %2?"_s.arg(title, shortDate(day))
        + (gone.isEmpty() ? QString() : u"\nНа ГлС будут удалены записи, которых нет в филиале: %1."_s.arg(gone.size()));
    if (!confirm(question, gone.join(QLatin1Char('\n'))))
        return;
    // repair returning false means a transfer is already running. The callback reads repairDeleted
    // and lastOutcome before starting rebuildAct.
    if (!st_.repair(day, kind, [this, title, day] {
            const int deleted = st_.repairDeleted;
            const bool ok = st_.lastOutcome.end == RunEnd::Completed;
            st_.rebuildAct(period_, [this, title, day, deleted, ok] {
                // A failed rebuild leaves the old rows in place and only reports the error.
                if (st_.lastAct.end != RunEnd::Completed) {
                    status_->setText(u"Акт сверки не обновлен: "_s + st_.lastAct.error);
                    return;
                }
                // reload writes the row and failure counts first; the message below puts the
                // repair outcome in front of that text.
                reload();
                // The window says when it is done, and how.
                status_->setText(ok ? u"«%1» за %2 отправлено заново; удалено на ГлС: %3. %4"_s
                                          .arg(title, shortDate(day)).arg(deleted).arg(status_->text())
                                    : u"Отправка «%1» за %2 прервана: %3"_s.arg(title, shortDate(day), st_.lastOutcome.error));
                if (afterRepair)
                    afterRepair();
            });
        })) {
        status_->setText(u"Идет передача: повторите после нее"_s);
        return;
    }
    // Stays disabled until the reload's showDetail enables it again for a failing row.
    repair_->setEnabled(false);
    status_->setText(u"Отправка…"_s);
}

} // namespace varid
