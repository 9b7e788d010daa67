/*
 * Keeps one date behind a line edit and a popup calendar, and changes it only through setDate,
 * which also emits dateChanged. Typed text is checked on Return or when focus leaves, by commit
 * through parse. Text that is not a date is refused: it turns red with an explanation, and date_
 * keeps the last accepted date. The event filter watches both the edit and the calendar's widgets.
 * It decides how clicks select, what Escape, F4, Alt+Down and Up/Down do, and passes keys typed in
 * the calendar back to the field.
 */
#include "shell/gui/datefield.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace varid {

namespace {
// Only a single character from the validator's set matches; empty or multi-character key text
// fails, so navigation keys stay with the calendar.
bool isDateKey(const QString& text)
{
    static const QRegularExpression key(u"^[0-9.,/ -]$"_s);
    return key.match(text).hasMatch();
}
} // namespace

// The separated form is tried before plain digits. For example, "15.1.11" gives 15, 1 and 2011,
// and "15012011" gives 15, 01 and 2011. Seven digits match neither pattern, and 31.02.2011 fails
// QDate validity.
std::optional<QDate> DateField::parse(const QString& typed)
{
    const QString t = typed.trimmed();
    int d = 0, m = 0, y = 0;
    int yearDigits = 0;
    static const QRegularExpression separated(u"^(\\d{1,2})[.,/ -](\\d{1,2})[.,/ -](\\d{2}|\\d{4})$"_s);
    static const QRegularExpression digits(u"^(\\d{2})(\\d{2})(\\d{2}|\\d{4})$"_s);
    QRegularExpressionMatch match = separated.match(t);
    if (!match.hasMatch())
        match = digits.match(t);
    if (!match.hasMatch())
        return std::nullopt;
    d = match.captured(1).toInt();
    m = match.captured(2).toInt();
    y = match.captured(3).toInt();
    yearDigits = int(match.captured(3).size());
    // A two-digit year always lands in 2000-2099, so the range check below only rejects four-digit
    // years, such as 1899.
    if (yearDigits == 2)
        y += 2000;
    if (y < 1900 || y > 2999)
        return std::nullopt;
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

DateField::DateField(QWidget* parent) : QWidget(parent)
{
    edit_ = new QLineEdit(this);
    // The validator only bars wrong characters while typing and still accepts partial text; the
    // full check waits for parse at commit. Ten characters fit "dd.MM.yyyy".
    edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9.,/ -]{0,10}"_s), edit_));
    edit_->setMaxLength(10);
    edit_->installEventFilter(this);
    button_ = new QToolButton(this);
    button_->setArrowType(Qt::DownArrow);
    button_->setFocusPolicy(Qt::NoFocus); // one Tab stop: the text
    button_->setToolTip(u"Календарь"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(edit_, 1);
    row->addWidget(button_);
    setFocusProxy(edit_);
    setFocusPolicy(Qt::StrongFocus);

    // Qt::Popup makes the frame close itself on a click outside it.
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setFrameShape(QFrame::StyledPanel);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    calendar_->setGridVisible(true);
    auto* box = new QVBoxLayout(popup_);
    box->setContentsMargins(1, 1, 1, 1);
    box->addWidget(calendar_);
    // Typing into the calendar types into the field: its own digit editor is never reached.
    calendar_->installEventFilter(this);
    // Only the calendar's child widgets that exist at this point get the filter.
    for (QWidget* w : calendar_->findChildren<QWidget*>())
        w->installEventFilter(this);

    connect(button_, &QToolButton::clicked, this, [this] { showCalendar(); });
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate d) {
        popup_->hide();
        setDate(d);
        edit_->setFocus();
    });
    // activated covers Enter and double-click, so keyboard picking ends the same way as a mouse
    // click.
    connect(calendar_, &QCalendarWidget::activated, this, [this](QDate d) {
        popup_->hide();
        setDate(d);
        edit_->setFocus();
    });
    // textEdited fires for the user's edits only, so the red clears at the first keystroke after a
    // refusal.
    connect(edit_, &QLineEdit::textEdited, this, [this] { clearRefusal(); });
    connect(edit_, &QLineEdit::returnPressed, this, [this] { commit(false); });
}

void DateField::setDate(const QDate& d)
{
    clearRefusal();
    // This is computed before assigning, so setDate(date_) redraws the text without emitting;
    // Escape relies on that.
    const bool changed = d != date_;
    date_ = d;
    edit_->setText(d.isValid() ? format(d) : QString());
    if (changed)
        Q_EMIT dateChanged(d);
}

void DateField::showCalendar()
{
    if (date_.isValid())
        calendar_->setSelectedDate(date_);
    popup_->adjustSize();
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* s = screen()) {
        // Kept on the screen: above the field when there is no room below it.
        const QRect free = s->availableGeometry();
        // For example, a field bottom at 1022 with a 200-pixel popup and a screen bottom at 1079
        // overflows, so the popup opens at the field's top minus 200.
        if (at.y() + popup_->height() > free.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - popup_->height());
        at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - popup_->width())));
    }
    popup_->move(at);
    popup_->show();
    calendar_->setFocus();
}

bool DateField::calendarShown() const
{
    return popup_->isVisible();
}

void DateField::commit(bool leaving)
{
    const QString typed = edit_->text();
    // Text still equal to the shown date needs no parse and emits nothing.
    if (date_.isValid() && typed == format(date_)) {
        clearRefusal();
        return;
    }
    if (const std::optional<QDate> d = parse(typed)) {
        setDate(*d);
        // The whole text is selected so that the next digits typed replace the accepted date.
        edit_->selectAll();
        return;
    }
    refuse(typed);
    if (leaving)
        edit_->setText(date_.isValid() ? format(date_) : QString()); // the date that stays
    else
        edit_->selectAll(); // typed again, it replaces the refused text
}

void DateField::refuse(const QString& typed)
{
    refused_ = true;
    edit_->setStyleSheet(u"QLineEdit { background-color: rgb(255,205,205); color: rgb(160,0,0); }"_s);
    // The message names the refused text and the date that remains, or a generic phrase when there
    // is none yet.
    const QString why = u"«%1» — не дата. Введите дату как 15.01.2011 или 15012011; остается %2."_s
                            .arg(typed, date_.isValid() ? format(date_) : u"прежняя дата"_s);
    edit_->setToolTip(why);
    if (isVisible())
        QToolTip::showText(mapToGlobal(QPoint(0, height())), why, this);
}

void DateField::clearRefusal()
{
    if (!refused_)
        return;
    refused_ = false;
    edit_->setStyleSheet(QString());
    edit_->setToolTip(QString());
    QToolTip::hideText();
}

bool DateField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // A click on the shown date, wherever it lands, takes the whole date: the digits
            // typed after it replace it.
            selectOnRelease_ = !edit_->hasFocus() || (date_.isValid() && edit_->text() == format(date_));
            break;
        case QEvent::MouseButtonRelease:
            if (selectOnRelease_) {
                selectOnRelease_ = false;
                // The zero-delay timer runs after the edit has finished handling the release
                // itself.
                QTimer::singleShot(0, edit_, [this] { edit_->selectAll(); });
            }
            break;
        case QEvent::FocusOut:
            // While the calendar is open, focus has only moved into its popup, so half-typed text
            // is not judged yet.
            if (!popup_->isVisible())
                commit(true);
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // When the text already shows the date, Escape is not consumed and goes on to the
            // window; with no date, that is empty text.
            if (key->key() == Qt::Key_Escape && edit_->text() != format(date_)) {
                setDate(date_); // back to the date that stands
                return true;
            }
            if (key->key() == Qt::Key_F4 || (key->key() == Qt::Key_Down && key->modifiers() & Qt::AltModifier)) {
                showCalendar();
                return true;
            }
            // Up moves a day later and Down a day earlier; without a date, both keys go to the
            // line edit.
            if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && date_.isValid()) {
                setDate(date_.addDays(key->key() == Qt::Key_Up ? 1 : -1));
                edit_->selectAll();
                return true;
            }
            break;
        }
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
    // In the calendar: a digit or a separator goes to the field, which takes it from there.
    if (event->type() == QEvent::KeyPress && popup_->isVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isDateKey(key->text())) {
            popup_->hide();
            edit_->setFocus();
            // The key replaces all the text, so typing in the calendar starts a new date.
            edit_->setText(key->text());
            clearRefusal();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace varid
