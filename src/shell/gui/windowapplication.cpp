/*
 * Turns any exception that escapes an event handler into a message for the employee, so the event
 * loop keeps running. notify catches by kind and passes a cause to told, which logs it and then
 * shows messageFor's text through tell, with at most one message shown at a time.
 */
#include "shell/gui/windowapplication.h"

#include "data/dberror.h"

#include <QMessageBox>

#include <exception>

using namespace Qt::StringLiterals;

namespace varid {

WindowApplication::WindowApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    tell = [](const QString& message) { QMessageBox::warning(activeWindow(), u"Rozor"_s, message); };
}

QString WindowApplication::messageFor(const QString& cause)
{
    return u"Действие не выполнено: "_s + (cause.isEmpty() ? u"неизвестная ошибка"_s : cause)
        + u".\nПрограмма продолжает работу, передачи идут по расписанию."_s;
}

void WindowApplication::told(const QString& cause)
{
    if (log)
        log(u"varid: ошибка в окне: "_s + cause);
    // A failure raised while the message is still up, such as one from the message box's own event
    // loop, only reaches the log.
    if (telling_ || !tell)
        return;
    telling_ = true;
    try {
        tell(messageFor(cause));
    } catch (...) {
    }
    telling_ = false;
}

bool WindowApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const DbError& e) {
        told(e.message());
    } catch (const std::bad_alloc&) {
        told(u"не хватает памяти"_s);
    } catch (const std::exception& e) {
        told(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        told(QString());
    }
    return false;
}

} // namespace varid
