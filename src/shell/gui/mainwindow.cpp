#include "shell/gui/mainwindow.h"

#include "reconcile/report.h"
#include "shell/gui/acttable.h"
#include "data/catalogue.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QCalendarWidget>
#include <QIcon>
#include <QCoreApplication>
#include <QLocale>
#include <QMenu>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTextDocument>
#include <QToolBar>
#include <QScrollArea>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QProgressDialog>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

using namespace Qt::StringLiterals;

// The window's resources live in a static library: registered once, outside the namespace.
static void initGuiResources() { Q_INIT_RESOURCE(gui); }

namespace varid {

namespace {
QString css(Colour c)
{
    switch (c) {
    case Colour::Green: return u"rgb(0,128,0)"_s;
    case Colour::Maroon: return u"rgb(128,0,0)"_s;
    case Colour::Black: return u"rgb(0,0,0)"_s;
    case Colour::Red: return u"rgb(200,0,0)"_s;
    default: return QString();
    }
}

} // namespace

QLabel* MainWindow::label(const QString& name, const QString& text)
{
    auto* l = new QLabel(text, this);
    if (!name.isEmpty()) {
        l->setObjectName(name);
        // A label the program writes to does not widen the window with its text.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    l->setMinimumHeight(18);
    return l;
}

// Connections and configuration, and the red line of what went wrong.
QLayout* MainWindow::configBand()
{
    // Connections and configuration: captions and values on the left, the status on the right.
    auto* config = new QGridLayout;
    config->setHorizontalSpacing(5);
    config->setVerticalSpacing(4);
    config->setColumnMinimumWidth(0, 130);
    config->setColumnMinimumWidth(1, 175);
    config->setColumnMinimumWidth(2, 70);
    config->setColumnStretch(3, 1);
    L_StartProg = label(u"L_StartProg"_s, QString());
    config->addWidget(L_StartProg, 0, 0, 1, 4);
    L_GL_IP = label(u"L_GL_IP"_s, QString());
    L_IP = label(u"L_IP"_s, QString());
    L_Admin = label(u"L_Admin"_s, QString());
    L_Pass = label(u"L_Pass"_s, QString());
    const std::pair<const char*, QLabel*> left[] = {
        {"IP главного сервера", L_GL_IP}, {"Имя сервера", L_IP}, {"Логин ГлС", L_Admin}, {"Пароль", L_Pass}};
    for (int row = 0; row < 4; ++row) {
        config->addWidget(label({}, QString::fromUtf8(left[row].first)), row + 1, 0);
        config->addWidget(left[row].second, row + 1, 1);
    }
    L_Info = label(u"L_Info"_s, QString());
    L_Info1 = label(u"L_Info1"_s, QString());
    L_Tel = label(u"L_Tel"_s, QString());
    L_C = label(u"L_C"_s, QString());
    L_Po = label(u"L_Po"_s, QString());
    config->addWidget(label({}, u"ГлС"_s), 1, 2);
    config->addWidget(L_Info, 1, 3, Qt::AlignLeft);
    config->addWidget(label({}, u"Локальный"_s), 2, 2);
    config->addWidget(L_Info1, 2, 3, Qt::AlignLeft);
    config->addWidget(L_Tel, 3, 2, 1, 2);
    auto* hours = new QHBoxLayout;
    hours->setSpacing(0);
    hours->addWidget(L_C, 1);
    hours->addWidget(L_Po, 1);
    config->addLayout(hours, 4, 2, 1, 2);
    L_Interval = label(u"L_Interval"_s, QString());
    config->addWidget(L_Interval, 5, 0, 1, 2);
    L_KTO = label(u"L_KTO"_s, QString());
    L_KTO->hide();
    config->addWidget(L_KTO, 5, 2, 1, 2);
    // What went wrong at the last attempt and what comes next, in red; hidden when all is well.
    L_Problem = label(u"L_Problem"_s, QString());
    L_Problem->setWordWrap(true);
    QFont bold = L_Problem->font();
    bold.setBold(true);
    L_Problem->setFont(bold);
    L_Problem->hide();
    config->addWidget(L_Problem, 6, 0, 1, 4);
    return config;
}

// The steps' switches and bars, as the catalogue lists them.
QLayout* MainWindow::stepsBand()
{
    // The steps, as the catalogue lists them: a switch and a progress bar each; a kind's
    // second bar (ticket lines, report lines) under it, captioned. The window grows with them.
    auto* stepsGrid = new QGridLayout;
    stepsGrid->setHorizontalSpacing(10);
    stepsGrid->setVerticalSpacing(6);
    stepsGrid->setColumnMinimumWidth(0, 180);
    stepsGrid->setColumnStretch(1, 1);
    int row = 0;
    auto addBar = [&](Bar b, const char* name) {
        auto* p = new QProgressBar(this);
        p->setObjectName(QString::fromLatin1(name));
        p->setFixedHeight(18);
        p->setTextVisible(false);
        bars_[size_t(b)] = p;
        stepsGrid->addWidget(p, row++, 1);
    };
    for (const StepDef& step : steps()) {
        auto* cb = new QCheckBox(QString::fromUtf8(step.caption), this);
        cb->setObjectName(QString::fromLatin1(step.switchName));
        cb->setMinimumHeight(20);
        switches_[size_t(step.sw)] = cb;
        const Switch sw = step.sw;
        connect(cb, &QCheckBox::clicked, this, [this, sw](bool on) {
            shown_.switches[size_t(sw)] = on;
            st_.setSwitch(sw, on);
        });
        stepsGrid->addWidget(cb, row, 0);
        addBar(step.bars[0].bar, step.bars[0].name);
        for (int i = 1; i < step.barCount(); ++i) {
            QLabel* caption = label({}, QString::fromUtf8(step.bars[size_t(i)].caption));
            caption->setContentsMargins(20, 0, 0, 0);
            stepsGrid->addWidget(caption, row, 0);
            addBar(step.bars[size_t(i)].bar, step.bars[size_t(i)].name);
        }
    }
    return stepsGrid;
}

// The period and the mode.
QLayout* MainWindow::periodBand()
{
    // Period and mode.
    auto* periodRow = new QHBoxLayout;
    periodRow->setSpacing(5);
    periodRow->addWidget(label({}, u"c"_s));
    Data_O_C = new DateField(this);
    Data_O_C->setObjectName(u"Data_O_C"_s);
    Data_O_PO = new DateField(this);
    Data_O_PO->setObjectName(u"Data_O_PO"_s);
    for (DateField* d : {Data_O_C, Data_O_PO})
        d->setFixedSize(112, 22);
    periodRow->addWidget(Data_O_C);
    periodRow->addSpacing(5);
    periodRow->addWidget(label({}, u"по"_s));
    periodRow->addWidget(Data_O_PO);
    periodRow->addSpacing(10);
    CB_New = new QCheckBox(u"Только новое и измененное"_s, this);
    CB_New->setObjectName(u"CB_New"_s);
    periodRow->addWidget(CB_New);
    periodRow->addStretch(1);
    // What the user enters flows into the run state; the window's refresh leaves it alone.
    connect(Data_O_C, &DateField::dateChanged, this, [this](QDate d) { st_.setPickers(shown_.from = d, st_.panel().Data_O_PO); });
    connect(Data_O_PO, &DateField::dateChanged, this, [this](QDate d) { st_.setPickers(st_.panel().Data_O_C, shown_.to = d); });
    connect(CB_New, &QCheckBox::clicked, this, [this](bool on) { st_.setIncremental(shown_.incremental = on); });
    return periodRow;
}

// The buttons.
QLayout* MainWindow::buttonBand()
{
    // Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    auto button = [&](const char* name, const QString& text, int w) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(w, 26);
        b->installEventFilter(this); // Enter presses a focused button, as Space does
        buttons->addWidget(b);
        return b;
    };
    B_Connect = button("B_Connect", u"Передача"_s, 90);
    B_Stop = button("B_Stop", u"Стоп"_s, 90);
    B_Test = button("B_Test", u"Test"_s, 70);
    B_Akt = button("B_Akt", u"Акт сверки"_s, 100);
    buttons->addStretch(1);
    BitBtn1 = button("BitBtn1", u"Свернуть"_s, 90);
    connect(B_Connect, &QPushButton::clicked, this, [this] { st_.B_ConnectClick(); });
    connect(B_Stop, &QPushButton::clicked, this, [this] { st_.B_StopClick(); });
    connect(B_Test, &QPushButton::clicked, this, [this] { st_.B_TestClick(); });
    connect(B_Akt, &QPushButton::clicked, this, [this] { st_.B_AktClick(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { hideToTray(); });
    return buttons;
}

// The countdown to the next start or transfer.
QLayout* MainWindow::countdownBand()
{
    // Countdown and counters.
    auto* countdown = new QHBoxLayout;
    countdown->setSpacing(10);
    L_Start = label(u"L_Start"_s, QString());
    L_Start->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    L_Start->setFixedWidth(180);
    PB_Start = new QProgressBar(this);
    PB_Start->setObjectName(u"PB_Start"_s);
    PB_Start->setFixedHeight(18);
    PB_Start->setTextVisible(false);
    countdown->addWidget(L_Start);
    countdown->addWidget(PB_Start, 1);
    return countdown;
}

// The counters and the autostart box.
QLayout* MainWindow::counterBand()
{
    auto* counters = new QHBoxLayout;
    counters->setSpacing(5);
    L_Kol = label(u"L_Kol"_s, QString());
    L_Pop = label(u"L_Pop"_s, QString());
    for (QLabel* counter : {L_Kol, L_Pop}) {
        counter->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        counter->setFixedWidth(60);
    }
    counters->addWidget(label({}, u"Кол-во передач"_s));
    counters->addWidget(L_Kol);
    counters->addWidget(label({}, u"попыток"_s));
    counters->addWidget(L_Pop);
    counters->addStretch(1);
    CB_AutoStart = new QCheckBox(u"Добавить в автозагрузку"_s, this);
    CB_AutoStart->setObjectName(u"CB_AutoStart"_s);
    counters->addWidget(CB_AutoStart);
    connect(CB_AutoStart, &QCheckBox::clicked, this, [this](bool on) { autostartClicked(on); });
    return counters;
}

MainWindow::MainWindow(Station& st, QWidget* parent) : QWidget(parent), st_(st)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint);
    initGuiResources();
    setWindowIcon(QIcon(u":/gui/varid.png"_s));
    QFont f = font();
    f.setPointSize(8);
    setFont(f);

    // The window's contents scroll when the screen is smaller than they are (a large scale
    // on a small screen); the window itself can be resized.
    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(10, 8, 15, 8);
    page->setSpacing(4);

    page->addLayout(configBand());
    page->addSpacing(6);
    page->addLayout(stepsBand());
    page->addSpacing(8);
    page->addLayout(periodBand());
    page->addSpacing(8);
    page->addLayout(buttonBand());
    page->addSpacing(10);
    page->addLayout(countdownBand());
    page->addSpacing(8);
    page->addLayout(counterBand());
    // Shown only when the day log or Errors.txt could not be written: no box to click away.
    // Its line is kept while hidden, so the window does not jump when it appears.
    L_LogProblem = label(u"L_LogProblem"_s, QString());
    L_LogProblem->setStyleSheet(u"color:rgb(128,0,0);"_s);
    QSizePolicy keep = L_LogProblem->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    L_LogProblem->setSizePolicy(keep);
    L_LogProblem->hide();
    page->addWidget(L_LogProblem);
    content->setMinimumWidth(645);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"Page"_s);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // Hidden: the run log buffer.
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(u"Memo1"_s);
    Memo1->hide();

    fitToScreen();

    presentAct = [this](QTextDocument& doc) { previewAct(doc); };
    tellActFailure = [this](const QString& m) { QMessageBox::warning(this, u"Акт сверки"_s, m); };
    connect(&st_, &Station::actBuilt, this, [this](const RunOutcome& built) { printAct(built); });
    tellAutostart = [this](const QString& m, bool failed) {
        if (failed)
            QMessageBox::warning(this, u"Rozor"_s, m);
        else
            QMessageBox::information(this, u"Rozor"_s, m);
    };
    autostart = Autostart::forThisSystem();
    startedHome = st_.home(); // absolute: the entry starts the program on this same home
    trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    for (size_t i = 0; i < shown_.switches.size(); ++i)
        shown_.switches[i] = !st_.panel().switches[i]; // so that the first refresh shows them
    shown_.incremental = !st_.panel().CB_New;
    CB_AutoStart->setChecked(true); // ticked whatever is registered
    connect(&st_, &Station::changed, this, [this] { refresh(); });
    connect(&st_, &Station::barMoved, this, [this](Bar b) { showBar(b); });
    refresh();
}

void MainWindow::renderActInto(QTextDocument& doc)
{
    const ActRequest request = st_.pickedAct();
    const QString html = renderAct(loadLayout(st_.home()), Act::header(st_.dm(), request, st_.host().now()), Act::printSet(st_.dm()));
    fillActDocument(doc, html, layoutPath(st_.home()));
}

std::unique_ptr<ActTable> MainWindow::actTable(QTextDocument& doc, QWidget* parent)
{
    auto t = std::make_unique<ActTable>(st_, st_.pickedAct(), parent);
    t->afterRepair = [this, &doc] {
        try {
            renderActInto(doc);
        } catch (const DbError& e) {
            tellActFailure(u"Акт сверки не обновлен: "_s + e.message());
        }
    };
    return t;
}

void MainWindow::printAct(const RunOutcome& built)
{
    try {
        if (built.end != RunEnd::Completed)
            throw DbError(built.error);
        const QString layout = loadLayout(st_.home());
        const ActRequest request = st_.pickedAct();
        const QString html = renderAct(layout, Act::header(st_.dm(), request, st_.host().now()), Act::printSet(st_.dm()));
        auto doc = actDocument(html, layoutPath(st_.home()));
        presentAct(*doc);
    } catch (const DbError& e) {
        // The schedule resumes all the same (the station does that after this returns).
        tellActFailure(u"Акт сверки не напечатан: "_s + e.message());
    }
}

namespace {
// The report engine's status while the act is laid out and printed: "Generating page 3" in
// the preview, "Printing page 3" to a printer, under the title "Report Status".
class ReportStatus {
public:
    explicit ReportStatus(QWidget* over) : dialog_(over)
    {
        dialog_.setWindowTitle(u"Report Status"_s);
        dialog_.setCancelButtonText(u"Отмена"_s);
        dialog_.setRange(0, 0);
        dialog_.setMinimumDuration(300);
        dialog_.setWindowModality(Qt::WindowModal);
    }
    bool page(int n, bool printing)
    {
        dialog_.setLabelText((printing ? u"Printing page %p"_s : u"Generating page %p"_s)
                                 .replace(u"%p"_s, QString::number(n)));
        dialog_.setValue(n);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return !dialog_.wasCanceled();
    }

private:
    QProgressDialog dialog_;
};
} // namespace

void MainWindow::previewAct(QTextDocument& doc)
{
    QPrintPreviewDialog dialog(this);
    // The report engine's own caption, with the employee's words beside it.
    dialog.setWindowTitle(u"Report Preview — просмотр акта сверки"_s);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&doc, &dialog](QPrinter* printer) {
        printer->setDocName(u"ReportPrinter Report"_s); // the print job's title
        // The preview draws through a recording engine; a printer or a PDF file through its own.
        const QPaintEngine* engine = printer->paintEngine();
        const bool printing = engine && engine->type() != QPaintEngine::Picture;
        ReportStatus status(&dialog);
        varid::printAct(doc, *printer, {[&status, printing](int page) { return status.page(page, printing); }});
    });
    QPrintPreviewWidget* view = dialog.findChild<QPrintPreviewWidget*>();
    if (view) {
        view->setZoomMode(QPrintPreviewWidget::CustomZoom);
        view->setZoomFactor(1.0);
    }
    // File output besides the printer's PDF: HTML, RTF, plain text and an ODF document; and
    // the act as a table, with the records behind a failing row.
    if (auto* bar = dialog.findChild<QToolBar*>()) {
        bar->addSeparator();
        QAction* table = bar->addAction(u"Таблица расхождений…"_s);
        connect(table, &QAction::triggered, &dialog, [this, &dialog, &doc, view] {
            auto t = actTable(doc, &dialog);
            const auto repaired = t->afterRepair;
            t->afterRepair = [repaired, view] {
                repaired();
                if (view)
                    view->updatePreview(); // the preview shows the act as it now stands
            };
            t->exec();
        });
        QAction* save = bar->addAction(u"Сохранить как…"_s);
        connect(save, &QAction::triggered, &dialog, [this, &dialog, &doc] {
            const QString file = QFileDialog::getSaveFileName(&dialog, u"Output Options — сохранить акт сверки"_s,
                u"Akt_Sverki.pdf"_s,
                u"Adobe Acrobat (PDF) (*.pdf);;Web Page (HTML) (*.html *.htm);;Rich Text Format (RTF) (*.rtf);;"
                               "Plain Text (TXT) (*.txt);;ODF (*.odt)"_s);
            if (file.isEmpty())
                return;
            try {
                const ActRequest request = st_.pickedAct();
                const ReportHeader header = Act::header(st_.dm(), request, st_.host().now());
                const QVector<ActRow> rows = Act::printSet(st_.dm());
                saveAct(doc, file, actText(header, rows), actRtf(header, rows));
            } catch (const DbError& e) {
                QMessageBox::warning(&dialog, u"Акт сверки"_s, u"Акт не сохранен: "_s + e.message());
            }
        });
    }
    // Maximized; without a window manager to honour that, the screen's whole free area.
    if (const QScreen* screen = this->screen())
        dialog.setGeometry(screen->availableGeometry());
    dialog.setWindowState(Qt::WindowMaximized);
    dialog.exec();
}

void MainWindow::hideToTray()
{
    // Without a notification area the window is minimized instead, so it stays reachable.
    if (!trayAvailable()) {
        showMinimized();
        return;
    }
    if (!tray_) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        trayState_ = 0;
        auto* menu = new QMenu(this);
        menu->addAction(u"Показать"_s, this, [this] { showFromTray(); });
        menu->addAction(u"Выход"_s, this, [this] { quitProgram(); });
        tray_->setContextMenu(menu);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick)
                showFromTray();
        });
    }
    showTray();
    tray_->show(); // added once; a later "Свернуть" finds it there
    hide();
}

void MainWindow::showTray()
{
    if (!tray_)
        return;
    // The tooltip tells a run in progress, else the last attempt's time and outcome; the icon
    // carries a dot: blue during a run, red after a failed attempt.
    const Panel& p = st_.panel();
    const std::optional<AttemptReport>& last = st_.lastAttempt();
    QString tip = u"Rozor данными"_s;
    if (p.running)
        tip += u"\nИдет передача…"_s;
    if (last)
        tip += u"\nПоследняя попытка: "_s + last->at.toString(u"dd.MM.yyyy hh:mm"_s) + u", "_s
            + last->summary();
    if (const std::optional<QDateTime> next = st_.schedule().nextConnect(); next && !p.running)
        tip += u"\nСледующая попытка в "_s + next->toString(u"hh:mm"_s);
    else if (st_.schedule().stopped())
        tip += u"\nРасписание остановлено (Стоп)"_s;
    tray_->setToolTip(tip);
    const int state = p.running ? 1 : (last && last->failed() ? 2 : 0);
    if (state != trayState_) {
        trayState_ = state;
        QPixmap icon = windowIcon().pixmap(64, 64);
        if (state != 0) {
            QPainter paint(&icon);
            paint.setRenderHint(QPainter::Antialiasing);
            paint.setPen(QPen(Qt::white, 3));
            paint.setBrush(state == 1 ? QColor(0, 90, 200) : QColor(200, 0, 0));
            paint.drawEllipse(QRectF(34, 34, 28, 28));
        }
        tray_->setIcon(QIcon(icon));
    }
}

void MainWindow::quitProgram()
{
    // A hidden window's close ends no event loop by itself: the program quits explicitly.
    close();
    QCoreApplication::quit();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::fitToScreen(bool place)
{
    // As large as the contents ask, no larger than the screen's free area, and on it: at a
    // large scale on a small screen the contents scroll and the title bar stays reachable.
    auto* scroll = findChild<QScrollArea*>(u"Page"_s);
    QWidget* page = scroll->widget();
    page->adjustSize();
    QSize wanted = page->sizeHint().expandedTo(page->minimumSize()) + QSize(2, 2);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect free = screen->availableGeometry();
    const QSize frame(16, 40); // the window manager's frame and title bar
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (wanted.height() > free.height() - frame.height())
        wanted.rwidth() += bar; // a vertical scroll bar beside the contents
    if (wanted.width() > free.width() - frame.width())
        wanted.rheight() += bar;
    const QSize size = wanted.boundedTo(free.size() - frame);
    resize(size);
    setMinimumSize(std::min(320, size.width()), std::min(200, size.height()));
    QPoint at = place ? free.center() - QPoint(size.width() / 2, size.height() / 2) : pos();
    // Kept on the screen: never above or left of its free area, nor running off its foot.
    at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - size.width() - frame.width())));
    at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - size.height() - frame.height())));
    move(at);
}

void MainWindow::showFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::autostartClicked(bool on)
{
    if (!on) {
        autostart->remove(); // removing what is not there is no error
        if (autostart->present()) {
            CB_AutoStart->setChecked(true); // what the system holds
            tellAutostart(u"Не удается удалить "_s + autostart->where(), true);
            return;
        }
        tellAutostart(u"Программа удалена из автозапуска"_s, false);
        return;
    }
    QString error;
    const QString command = autostart->command(QCoreApplication::applicationFilePath(), startedHome);
    if (autostart->add(command, error)) {
        tellAutostart(u"Программа добавленна в автозапуск"_s, false);
    } else {
        CB_AutoStart->setChecked(autostart->present()); // the box shows what the system holds
        tellAutostart(error, true);
    }
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    if (tray_)
        tray_->hide(); // the icon goes with the window
    // A run in progress first reaches the end of its current step; its lines reach the log.
    // The window says so at once and takes no more clicks meanwhile.
    if (st_.running()) {
        closing_ = true;
        refresh();
        st_.requestStop();
        st_.waitForRun();
    }
    e->accept();
}

void MainWindow::showLabel(QLabel* w, const LabelState& s)
{
    w->setText(s.text);
    w->setToolTip(s.hint);
    QString style;
    if (s.background != Colour::Default) style += u"background-color:%1;padding:0 4px;"_s.arg(css(s.background));
    if (s.foreground != Colour::Default) style += u"color:%1;"_s.arg(css(s.foreground));
    w->setStyleSheet(style);
    if (w != L_KTO)
        w->setVisible(s.visible);
}

void MainWindow::showBar(QProgressBar* p, const BarState& s)
{
    // A maximum of 0 would draw Qt's endless "busy" bar: nothing to send shows empty and still.
    p->setRange(0, s.max > 0 ? s.max : 1);
    p->setValue(s.max > 0 ? std::min(s.pos, s.max) : 0);
}

void MainWindow::showBar(Bar b)
{
    showBar(bars_[size_t(b)], st_.panel().bars[size_t(b)]);

}

void MainWindow::refresh()
{
    const Panel& p = st_.panel();
    setWindowTitle(p.caption);
    showLabel(L_Info, p.L_Info);
    showLabel(L_Info1, p.L_Info1);
    showLabel(L_KTO, p.L_KTO);
    showLabel(L_Tel, p.L_Tel);
    showLabel(L_GL_IP, p.L_GL_IP);
    showLabel(L_IP, p.L_IP);
    showLabel(L_Interval, p.L_Interval);
    showLabel(L_C, p.L_C);
    showLabel(L_Po, p.L_Po);
    showLabel(L_Admin, p.L_Admin);
    showLabel(L_Pass, p.L_Pass);
    showLabel(L_Start, p.L_Start);
    showLabel(L_Kol, p.L_Kol);
    showLabel(L_Pop, p.L_Pop);
    showLabel(L_StartProg, p.L_StartProg);
    const bool problemShown = !L_Problem->isHidden();
    showLabel(L_Problem, p.L_Problem);
    if (problemShown != !L_Problem->isHidden() && !isMaximized())
        QTimer::singleShot(0, this, [this] { fitToScreen(false); }); // the window grows by its lines
    showBar(PB_Start, p.PB_Start);
    for (int i = 0; i < kBarCount; ++i)
        showBar(bars_[i], p.bars[i]);
    // Inputs change only when the program itself changed their value (start-up, the night
    // rule, the transfer timer's switches): a value the user is typing or has clicked stays.
    for (int i = 0; i < kSwitchCount; ++i)
        if (p.switches[size_t(i)] != shown_.switches[size_t(i)]) {
            shown_.switches[size_t(i)] = p.switches[size_t(i)];
            switches_[i]->setChecked(p.switches[size_t(i)]);
        }
    if (p.CB_New != shown_.incremental) {
        shown_.incremental = p.CB_New;
        CB_New->setChecked(p.CB_New);
    }
    if (p.Data_O_C != shown_.from) {
        shown_.from = p.Data_O_C;
        const QSignalBlocker block(Data_O_C);
        Data_O_C->setDate(p.Data_O_C);
    }
    if (p.Data_O_PO != shown_.to) {
        shown_.to = p.Data_O_PO;
        const QSignalBlocker block(Data_O_PO);
        Data_O_PO->setDate(p.Data_O_PO);
    }
    // While a run is in progress nothing else may be started, and the step switches (taken
    // when the run was armed) wait for the next run; closing, nothing at all.
    for (QWidget* b : {static_cast<QWidget*>(B_Connect), static_cast<QWidget*>(B_Test), static_cast<QWidget*>(B_Akt)})
        b->setEnabled(!p.running && !closing_);
    for (QCheckBox* cb : switches_)
        cb->setEnabled(!p.running && !closing_);
    for (QWidget* b : {static_cast<QWidget*>(B_Stop), static_cast<QWidget*>(BitBtn1), static_cast<QWidget*>(CB_New),
                       static_cast<QWidget*>(Data_O_C), static_cast<QWidget*>(Data_O_PO), static_cast<QWidget*>(CB_AutoStart)})
        b->setEnabled(!closing_);
    if (p.focusRequests != seenFocus_) {
        seenFocus_ = p.focusRequests;
        B_Stop->setFocus();
    }
    Memo1->setPlainText(p.memo.join(QLatin1Char('\n')));
    showTray();
    if (closing_) {
        L_LogProblem->setText(closingText());
        L_LogProblem->setVisible(true);
    } else {
        L_LogProblem->setText(p.logProblem.isEmpty() ? QString() : u"Журнал не записан: "_s + p.logProblem);
        L_LogProblem->setVisible(!p.logProblem.isEmpty());
    }
}

} // namespace varid
