/*
 * Turns the reconciliation act's rows into printed forms: aligned plain text, HTML filled from a
 * layout's marker blocks, a text document printed page by page with numbered pages, RTF, and files
 * chosen by extension. The rows are walked as sections, runs of rows sharing a section number and
 * title, found by sectionEnd, so rows must already come grouped, as the print set's ORDER BY gives
 * them. The HTML from renderAct, on a layout from loadLayout or defaultLayout, goes into
 * fillActDocument, whose document printAct and saveAct then use. A row counts as a discrepancy
 * whenever its verdict is not act::ok.
 */
#include "reconcile/report.h"

#include "data/dberror.h"
#include "data/values.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPagedPaintDevice>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTextDocumentWriter>

using namespace Qt::StringLiterals;

// Q_INIT_RESOURCE has to be used outside any namespace, so this wrapper sits at file scope;
// defaultLayout calls it once before reading the embedded layout.
static void initReportResources() { Q_INIT_RESOURCE(db); }

namespace varid {

namespace {
const QString kLayoutName = u"Akt_Sverki.RAV"_s;

// Sets `from` to the first `open` and `to` to the first `close` after it, or -1 when absent, and
// returns the text between them: for "a<X>b</X>" with "<X>" and "</X>", from is 1, to is 5 and the
// result is "b".
QString between(const QString& text, const QString& open, const QString& close, int& from, int& to)
{
    from = text.indexOf(open);
    to = from < 0 ? -1 : text.indexOf(close, from);
    if (from < 0 || to < 0)
        return QString();
    return text.mid(from + open.size(), to - from - open.size());
}

QString escaped(const QString& s) { return s.toHtmlEscaped(); }

QString figure(double v, bool money) { return actFigure(v, money); }

// What the text and the RTF export share: the column heads, the heading lines, a row's cells
// (thousands apart by a plain blank), where a section ends, the signature line.
const QStringList& columnHeads()
{
    static const QStringList heads{u"День"_s, u"Вид"_s, u"Кол-во филиал"_s, u"Сумма филиал"_s,
                                   u"Кол-во ГлС"_s, u"Сумма ГлС"_s, u"Итог"_s};
    return heads;
}

// An empty or any other verdict than act::ok counts as a discrepancy, the same rule renderAct and
// actRtf use for marking rows.
QStringList headingLines(const ReportHeader& h, const QVector<ActRow>& rows)
{
    int failed = 0;
    for (const ActRow& r : rows)
        failed += r.verdict != act::ok;
    return {u"Акт сверки данных филиала с главной базой"_s, h.firm, u"Филиал: %1 (код %2)"_s.arg(h.branch, h.code),
            u"Период: с %1 по %2"_s.arg(shortDate(h.from), shortDate(h.to)),
            u"Напечатано: %1"_s.arg(h.printed.toString(u"dd.MM.yyyy hh:mm"_s)),
            u"Строк акта: %1, расхождений: %2"_s.arg(rows.size()).arg(failed)};
}

// Cells in the order of columnHeads; a row without a valid day prints an empty first cell, and
// `blank` separates thousands in the four figures.
QStringList plainCells(const ActRow& r)
{
    const QChar blank = QLatin1Char(' ');
    return {r.day.isValid() ? shortDate(r.day) : QString(), r.name, actFigure(r.localCount, false, blank),
            actFigure(r.localSum, true, blank), actFigure(r.mainCount, false, blank), actFigure(r.mainSum, true, blank), r.verdict};
}

// The row after the section that begins at `from`.
qsizetype sectionEnd(const QVector<ActRow>& rows, qsizetype from)
{
    qsizetype i = from;
    while (i < rows.size() && rows[i].section == rows[from].section && rows[i].title == rows[from].title)
        ++i;
    return i;
}

const QString kSignature = u"Ответственный филиала ______________________   Проверил ______________________"_s;
} // namespace

// Groups thousands right to left so earlier insert positions stay valid: 1234567.5 as money is
// "1234567.50", the point at 7, blanks go in at 4 and then 1, giving "1 234 567.50"; -1234 as a
// count gives "-1 234", the sign never followed by a blank.
QString actFigure(double v, bool money, QChar blank)
{
    QString s = QString::number(v, 'f', money ? 2 : 0);
    const int point = money ? int(s.size()) - 3 : int(s.size());
    const int first = s.startsWith(QLatin1Char('-')) ? 1 : 0;
    for (int i = point - 3; i > first; i -= 3)
        s.insert(i, blank);
    return s;
}

// Each section gets an empty line, its "number. title" line, a head row and its rows, with widths
// measured over that section alone, so columns can differ from one section to the next.
QString actText(const ReportHeader& h, const QVector<ActRow>& rows)
{
    QStringList out = headingLines(h, rows);
    for (qsizetype i = 0; i < rows.size();) {
        const ActRow& first = rows[i];
        QVector<QStringList> table{columnHeads()};
        for (const qsizetype end = sectionEnd(rows, i); i < end; ++i)
            table << plainCells(rows[i]);
        QVector<int> width(columnHeads().size(), 0);
        for (const QStringList& line : std::as_const(table))
            for (int c = 0; c < line.size(); ++c)
                width[c] = std::max(width[c], int(line[c].size()));
        out << QString() << u"%1. %2"_s.arg(first.section).arg(first.title);
        for (const QStringList& line : std::as_const(table)) {
            QStringList cells;
            for (int c = 0; c < line.size(); ++c) {
                // Columns 2 to 5 are the counts and sums, right-justified so their digits line up;
                // trimmed drops the verdict column's trailing padding.
                const bool number = c >= 2 && c <= 5;
                cells << (number ? line[c].rightJustified(width[c]) : line[c].leftJustified(width[c]));
            }
            out << cells.join(u"  "_s).trimmed();
        }
    }
    out << QString() << kSignature;
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString layoutPath(const QString& home)
{
    // The home's own layout wins; else the one installed with the program (/usr/share/varid
    // for /usr/bin/varid); the home's name is the one a missing layout is reported under.
    const QString own = QDir(home).filePath(kLayoutName);
    if (QFileInfo::exists(own))
        return own;
    const QString shipped = QDir(QCoreApplication::applicationDirPath()).filePath(u"../share/varid/"_s + kLayoutName);
    return QFileInfo::exists(shipped) ? QDir::cleanPath(shipped) : own;
}

// Throws with the path actually tried, which layoutPath makes the home's when neither layout
// exists.
QString loadLayout(const QString& home)
{
    QFile f(layoutPath(home));
    if (!f.open(QIODevice::ReadOnly))
        throw DbError(u"Не удается открыть макет отчета %1: %2"_s.arg(f.fileName(), f.errorString()));
    return QString::fromUtf8(f.readAll());
}

// The function-local static runs the resource registration only on the first call; a missing
// embedded layout gives an empty string, not an error.
QString defaultLayout()
{
    static const bool registered = (initReportResources(), true);
    (void)registered;
    QFile f(u":/report/"_s + kLayoutName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The layout must hold a SECTION block with a ROW block inside it; the SECTION block is repeated
// once per section, its ROW block once per row. Header placeholders are replaced after assembly,
// so they are filled wherever they appear, rows included.
QString renderAct(const QString& layout, const ReportHeader& h, const QVector<ActRow>& rows)
{
    int sFrom = 0, sTo = 0, rFrom = 0, rTo = 0;
    const QString sectionOpen = u"<!--SECTION-->"_s, sectionClose = u"<!--/SECTION-->"_s;
    const QString rowOpen = u"<!--ROW-->"_s, rowClose = u"<!--/ROW-->"_s;
    const QString section = between(layout, sectionOpen, sectionClose, sFrom, sTo);
    const QString row = between(section, rowOpen, rowClose, rFrom, rTo);
    if (sFrom < 0 || rFrom < 0)
        throw DbError(u"В макете отчета %1 нет блоков <!--SECTION--> и <!--ROW-->"_s.arg(kLayoutName));
    // rFrom and rTo are positions inside `section`, not `layout`; the head is the section's text
    // before the ROW marker, the tail its text after the closing one, markers dropped.
    const QString sectionHead = section.left(rFrom);
    const QString sectionTail = section.mid(rTo + rowClose.size());

    QString body;
    int failed = 0;
    for (qsizetype i = 0; i < rows.size();) {
        const ActRow& first = rows[i];
        QString block = sectionHead;
        block.replace(u"{{TITLE}}"_s, escaped(first.title));
        block.replace(u"{{SECTION}}"_s, QString::number(first.section));
        for (const qsizetype end = sectionEnd(rows, i); i < end; ++i) {
            const ActRow& r = rows[i];
            // The CLASS placeholder lets the layout's style tell failing rows, "fail", from
            // matching ones, "ok".
            const bool bad = r.verdict != act::ok;
            failed += bad;
            QString line = row;
            line.replace(u"{{DAY}}"_s, r.day.isValid() ? shortDate(r.day) : QString());
            line.replace(u"{{NAME}}"_s, escaped(r.name));
            line.replace(u"{{LOCAL_COUNT}}"_s, figure(r.localCount, false));
            line.replace(u"{{LOCAL_SUM}}"_s, figure(r.localSum, true));
            line.replace(u"{{MAIN_COUNT}}"_s, figure(r.mainCount, false));
            line.replace(u"{{MAIN_SUM}}"_s, figure(r.mainSum, true));
            line.replace(u"{{VERDICT}}"_s, escaped(r.verdict));
            line.replace(u"{{CLASS}}"_s, bad ? u"fail"_s : u"ok"_s);
            line.replace(u"{{OWNER}}"_s, escaped(r.owner));
            block += line;
        }
        body += block + sectionTail;
    }
    // sFrom points at the SECTION marker and sTo at its closing one, so both markers are left out
    // of the result.
    QString out = layout.left(sFrom) + body + layout.mid(sTo + sectionClose.size());
    out.replace(u"{{FIRM}}"_s, escaped(h.firm));
    out.replace(u"{{BRANCH}}"_s, escaped(h.branch));
    out.replace(u"{{CODE}}"_s, escaped(h.code));
    out.replace(u"{{FROM}}"_s, shortDate(h.from));
    out.replace(u"{{TO}}"_s, shortDate(h.to));
    out.replace(u"{{PRINTED}}"_s, h.printed.toString(u"dd.MM.yyyy hh:mm"_s));
    out.replace(u"{{ROWS}}"_s, QString::number(rows.size()));
    out.replace(u"{{FAILED}}"_s, QString::number(failed));
    return out;
}

void fillActDocument(QTextDocument& doc, const QString& html, const QString& layoutFile)
{
    doc.setDefaultFont(QFont(u"DejaVu Sans"_s, 8));
    doc.setHtml(html);
    // A layout the engine renders as nothing (an element it takes for the whole document)
    // would print a blank act that looks like success.
    if (doc.toPlainText().trimmed().isEmpty())
        throw DbError(u"Макет отчета %1 выводится пустым листом: проверьте его разметку"_s.arg(QDir::toNativeSeparators(layoutFile)));
    // Every cell keeps its figures off its borders, so a sum never runs into the verdict
    // beside it, whatever padding the layout's style asks for. One edit for all cells: a
    // document already shown (the preview after a repair) would lay itself out anew after
    // each cell otherwise, half a minute for a month's act.
    QTextCursor edit(&doc);
    edit.beginEditBlock();
    // A line breaks between words only: a column too narrow for "Oшибка" widens instead of
    // printing "Оши" on one line and "бка" on the next.
    QTextOption words = doc.defaultTextOption();
    words.setWrapMode(QTextOption::WordWrap);
    doc.setDefaultTextOption(words);
    // Only tables directly under the root frame are visited; a table nested inside a cell keeps
    // the layout's own padding.
    for (QTextFrame* frame : doc.rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c) {
                    QTextTableCell cell = table->cellAt(r, c);
                    if (!cell.isValid() || cell.row() != r || cell.column() != c)
                        continue; // a spanned cell, set at its first position
                    QTextTableCellFormat f = cell.format().toTableCellFormat();
                    // A padding the layout already sets larger is kept; only smaller ones are
                    // raised to 4 units across and 1 up and down.
                    f.setLeftPadding(std::max(f.leftPadding(), 4.0));
                    f.setRightPadding(std::max(f.rightPadding(), 4.0));
                    f.setTopPadding(std::max(f.topPadding(), 1.0));
                    f.setBottomPadding(std::max(f.bottomPadding(), 1.0));
                    cell.setFormat(f);
                    // A cell's lines stay together on one page, so a row is never split.
                    for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid(); b = b.next()) {
                        // Walks from the cell's first block until a block starts past the cell's
                        // last position, so blocks of the next cell are left untouched.
                        if (b.position() > cell.lastCursorPosition().position())
                            break;
                        QTextCursor c(b);
                        QTextBlockFormat bf = b.blockFormat();
                        bf.setNonBreakableLines(true);
                        c.setBlockFormat(bf);
                    }
                }
        }
    edit.endEditBlock();
}

std::unique_ptr<QTextDocument> actDocument(const QString& html, const QString& layoutFile)
{
    auto doc = std::make_unique<QTextDocument>();
    fillActDocument(*doc, html, layoutFile);
    return doc;
}

// Returns the laid-out page count, also when progress stops the printing early; the clone keeps
// the source's own page size and layout untouched.
int printAct(const QTextDocument& source, QPagedPaintDevice& device, const PageProgress& progress)
{
    // Laid out anew at the device's resolution on pages of its size, as the text document's
    // own print does, but page by page so that each page can be told.
    std::unique_ptr<QTextDocument> doc(source.clone());
    QPainter painter;
    if (!painter.begin(&device))
        throw DbError(u"Не удается начать печать акта"_s);
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    layout->setPaintDevice(&device);
    // Used to lift the page number one point above the page's bottom edge: at 1200 dpi that is
    // 1200/72, about 16.7 device pixels.
    const int dpiY = device.logicalDpiY();
    // Room at each page's foot for its number: 1 cm, in the document's own units (96 dpi).
    const qreal foot = 96.0 / 2.54;
    QTextFrameFormat root = doc->rootFrame()->frameFormat();
    root.setBottomMargin(foot);
    root.setTopMargin(0);
    root.setLeftMargin(0);
    root.setRightMargin(0);
    doc->rootFrame()->setFrameFormat(root);
    // The page is the device's whole paintable area; with the frame's other margins zeroed, only
    // the device's own margins and the foot frame the text.
    const QSizeF body(device.width(), device.height());
    doc->setPageSize(body);
    const int pages = doc->pageCount();
    const QFont numberFont = doc->defaultFont();
    for (int page = 1; page <= pages; ++page) {
        // An optional callback; when it returns false for page n, pages before it are already on
        // the device and the rest are skipped.
        if (progress.page && !progress.page(page))
            break;
        if (page > 1)
            device.newPage();
        painter.save();
        // Page n is the strip starting at (n-1) page heights down the document; the translation
        // brings it to the top and the clip keeps the next page's text out of the foot.
        const QRectF view(0, (page - 1) * body.height(), body.width(), body.height());
        painter.translate(0, -view.top());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        painter.setClipRect(view);
        layout->draw(&painter, context);
        painter.restore();
        // The font is rebuilt for the device so its size follows the device's resolution rather
        // than the screen's.
        painter.setFont(QFont(numberFont, &device));
        const QString number = QString::number(page);
        const QFontMetricsF metrics(painter.font());
        // The number ends at the page's right edge, its baseline raised by the font's descent plus
        // one point.
        painter.drawText(QPointF(body.width() - metrics.horizontalAdvance(number), body.height() - metrics.descent() - dpiY / 72.0), number);
    }
    painter.end();
    return pages;
}

QString actRtf(const ReportHeader& h, const QVector<ActRow>& rows)
{
    // RTF takes 8-bit text: every other character as \uN? (N the signed 16-bit code).
    auto rtf = [](const QString& s) {
        QString out;
        for (const QChar c : s) {
            const ushort u = c.unicode();
            if (u == '\\' || u == '{' || u == '}')
                out += u'\\' + QString(c);
            else if (u < 0x80)
                out += c;
            else
                out += u"\\u%1?"_s.arg(qint16(u));
        }
        return out;
    };
    // Columns in twips, 17 cm in all.
    const int widths[] = {1400, 2000, 1100, 1700, 1100, 1700, 1200};
    auto rowOf = [&](const QStringList& cells, bool head, bool bad) {
        // \trkeep keeps a row on one page and \trhdr repeats the head row at the top of each page
        // the table runs onto.
        QString out = u"\\trowd\\trgaph60\\trkeep"_s + (head ? u"\\trhdr"_s : QString());
        int x = 0;
        for (int c = 0; c < 7; ++c) {
            // \cellx takes each cell's right edge, so widths are summed: 1400, 3400, 4500, 6200
            // and on to 10200 twips.
            x += widths[c];
            out += u"\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs"_s;
            if (head)
                out += u"\\clcbpat2"_s;
            else if (bad)
                out += u"\\clcbpat3"_s;
            out += u"\\cellx%1"_s.arg(x);
        }
        out += u'\n';
        for (int c = 0; c < 7; ++c) {
            const bool number = c >= 2 && c <= 5 && !head;
            // Head and failing rows are bold; figures are right-aligned only in body rows, the
            // head's labels staying left.
            out += u"\\pard\\intbl"_s + (number ? u"\\qr"_s : u"\\ql"_s) + ((head || bad) ? u"\\b "_s : u" "_s)
                + rtf(cells[c]) + ((head || bad) ? u"\\b0"_s : QString()) + u"\\cell\n"_s;
        }
        return out + u"\\row\n"_s;
    };
    // Colours: 1 black, 2 the head's grey, 3 a failing row's pink (0 is "auto").
    QString out = u"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\n"
                  "{\\colortbl;\\red0\\green0\\blue0;\\red217\\green217\\blue217;\\red244\\green199\\blue195;}\n"
                  "\\paperw11906\\paperh16838\\margl850\\margr680\\margt680\\margb680\\fs18\n"_s;
    // RTF sizes are half-points: the default 18 is 9 pt, the title's 24 is 12 pt.
    auto para = [&](const QString& text, bool bold = false, int size = 18) {
        out += u"\\pard\\fs%1"_s.arg(size) + (bold ? u"\\b "_s : u" "_s) + rtf(text) + (bold ? u"\\b0"_s : QString()) + u"\\par\n"_s;
    };
    const QStringList heading = headingLines(h, rows);
    for (qsizetype k = 0; k < heading.size(); ++k)
        para(heading[k], k == 0, k == 0 ? 24 : 18);
    for (qsizetype i = 0; i < rows.size();) {
        const ActRow& first = rows[i];
        // \keepn keeps a section's title on the same page as the start of its table.
        out += u"\\pard\\keepn\\sb120\\fs20\\b "_s + rtf(u"%1. %2"_s.arg(first.section).arg(first.title)) + u"\\b0\\par\n"_s;
        out += rowOf(columnHeads(), true, false);
        for (const qsizetype end = sectionEnd(rows, i); i < end; ++i)
            out += rowOf(plainCells(rows[i]), false, rows[i].verdict != act::ok);
        // An empty paragraph outside the table ends it, so the next section's title does not join
        // the previous table.
        out += u"\\pard\\par\n"_s;
    }
    para(kSignature);
    return out + u"}\n"_s;
}

// The format follows the file's extension, in any letter case; an unknown extension throws and
// writes nothing.
void saveAct(QTextDocument& doc, const QString& file, const QString& text, const QString& rtf)
{
    const QString ext = QFileInfo(file).suffix().toLower();
    if (ext == QLatin1String("pdf")) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(QMarginsF(15, 12, 12, 12), QPageLayout::Millimeter);
        printer.setDocName(u"ReportPrinter Report"_s);
        printAct(doc, printer); // each page numbered at its foot
        // A PDF that is missing or empty after printing is reported as not written.
        if (!QFileInfo(file).isFile() || QFileInfo(file).size() == 0)
            throw DbError(u"Не удается записать %1"_s.arg(file));
        return;
    }
    QFile out(file);
    if (ext == QLatin1String("html") || ext == QLatin1String("htm") || ext == QLatin1String("txt")) {
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw DbError(u"Не удается записать %1: %2"_s.arg(file, out.errorString()));
        // A .txt file takes the prepared text when one is given, else the document's plain text;
        // .html and .htm take the document's HTML.
        out.write((ext == QLatin1String("txt") ? (text.isEmpty() ? doc.toPlainText() : text) : doc.toHtml()).toUtf8());
        return;
    }
    if (ext == QLatin1String("rtf")) {
        // RTF is built from the rows by actRtf, not from the document, so it must be passed in
        // prepared.
        if (rtf.isEmpty())
            throw DbError(u"Акт в RTF не подготовлен: %1"_s.arg(file));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw DbError(u"Не удается записать %1: %2"_s.arg(file, out.errorString()));
        out.write(rtf.toLatin1()); // 7-bit: every other character is written as \uN
        return;
    }
    if (ext == QLatin1String("odt")) {
        QTextDocumentWriter w(file, "odf");
        if (!w.write(&doc))
            throw DbError(u"Не удается записать %1"_s.arg(file));
        return;
    }
    throw DbError(u"Неизвестный вид файла: %1 (pdf, html, txt, odt, rtf)"_s.arg(file));
}

} // namespace varid
