#pragma once
// A date the employee can type from wherever the click lands ("15.01.2011", "15012011",
// "15.1.2011") or pick from a calendar, in one Tab stop. What is not a date is refused where
// it was typed, in red, and the date stays as it was; it never turns into another date.
#include <QDate>
#include <QWidget>

#include <optional>

class QCalendarWidget;
class QFrame;
class QLineEdit;
class QToolButton;

namespace varid {

using namespace Qt::StringLiterals;

class DateField : public QWidget {
    Q_OBJECT
public:
    explicit DateField(QWidget* parent = nullptr);

    QDate date() const { return date_; }
    // Shows `d`; dateChanged when it differs.
    void setDate(const QDate& d);

    QLineEdit* editor() const { return edit_; }
    QCalendarWidget* calendar() const { return calendar_; }
    void showCalendar();
    bool calendarShown() const;
    // The text typed last was refused (shown in red until it is corrected or left).
    bool refused() const { return refused_; }

    // A typed date: day, month and year with separators (. , / - or a space) between them, or
    // 6 or 8 digits (ddMMyy, ddMMyyyy); a two-digit year is of this century. Years 1900-2999.
    static std::optional<QDate> parse(const QString& typed);
    static QString format(const QDate& d) { return d.toString(u"dd.MM.yyyy"_s); }

Q_SIGNALS:
    void dateChanged(QDate date);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commit(bool leaving);
    void refuse(const QString& typed);
    void clearRefusal();

    QDate date_;
    QLineEdit* edit_;
    QToolButton* button_;
    QFrame* popup_;
    QCalendarWidget* calendar_;
    bool refused_ = false;
    bool selectOnRelease_ = false;
};

} // namespace varid
