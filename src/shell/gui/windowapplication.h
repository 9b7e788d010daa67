#pragma once
// The window's application object: no failure of a click, a timer or a run's end ever
// leaves an event handler. What one meets is shown to the employee in the window's words
// with its cause, and the program goes on; with the program gone no transfer would run.
#include <QApplication>

#include <functional>

namespace varid {

class WindowApplication : public QApplication {
public:
    WindowApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // How a failure is told: a message box over the window by default; the text for IT
    // goes to `log` as well (standard error in the program).
    std::function<void(const QString& message)> tell;
    std::function<void(const QString& message)> log;

    // The employee's message for a failure whose cause is `cause`.
    static QString messageFor(const QString& cause);

private:
    void told(const QString& cause);
    bool telling_ = false; // a failure while its message box is up is only logged
};

} // namespace varid
