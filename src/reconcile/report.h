#pragma once
// The printed act: our own layout file Akt_Sverki.RAV (an HTML page with place holders and
// repeated blocks, see packaging/Akt_Sverki.RAV) filled with the print set and rendered by
// Qt's text document: to PDF, HTML, plain text or an ODF document. No widgets here.
#include "reconcile/act.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class QPagedPaintDevice;
class QTextDocument;

namespace varid {

// The layout: the home's own, else the installed one; throws DbError naming the file when it
// is missing or unreadable.
QString layoutPath(const QString& home);
QString loadLayout(const QString& home);
// The default layout the program ships (written by the demo and the service install).
QString defaultLayout();

// The layout filled in; throws DbError when the layout lacks its row block.
QString renderAct(const QString& layout, const ReportHeader& header, const QVector<ActRow>& rows);
// The act as a document, or into one (the preview's, again after a repair); a layout rendered
// blank is an error naming `layoutFile`.
void fillActDocument(QTextDocument& doc, const QString& html, const QString& layoutFile = {});
std::unique_ptr<QTextDocument> actDocument(const QString& html, const QString& layoutFile = {});

// The act as plain text: its heading, then each section as a table, one row a line, the
// columns aligned (for .txt).
QString actText(const ReportHeader& header, const QVector<ActRow>& rows);
// An amount as the act prints it: two decimals, thousands apart by a blank ("12 345.67");
// a count without decimals.
QString actFigure(double v, bool money, QChar blank = QChar(0x00A0));

// The act laid out on pages and drawn page by page onto `device` (a printer, a PDF), each
// page's number at its foot. No row is split between two pages, no word inside itself.
// `page` is told each page's number before it is drawn; false from it stops the print.
// The number of pages drawn.
struct PageProgress {
    std::function<bool(int page)> page;
};
int printAct(const QTextDocument& doc, QPagedPaintDevice& device, const PageProgress& progress = {});

// The act as Rich Text (RTF) that Word and LibreOffice open: the heading, then each section
// as a table of its rows, a failing row shaded.
QString actRtf(const ReportHeader& header, const QVector<ActRow>& rows);

// Writes the document by the file's ending: .pdf, .html/.htm, .txt, .odt, .rtf; throws
// DbError. A .txt file takes `text` (actText), an .rtf file `rtf` (actRtf) where given.
void saveAct(QTextDocument& doc, const QString& file, const QString& text = {}, const QString& rtf = {});

} // namespace varid
