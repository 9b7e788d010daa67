#include "shell/gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <utility>

using namespace Qt::StringLiterals;

namespace varid {

namespace {
// Words Qt's own Russian catalogue lacks (the file dialog's kinds of entry, moved to a new
// context in Qt 6): the file dialog would say "Folder" beside "Имя" and "Размер".
class MissingRussian : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        static const std::pair<const char*, const char*> words[] = {
            {"Folder", "Папка"}, {"File Folder", "Папка"}, {"Drive", "Диск"}, {"File", "Файл"},
            {"%1 File", "Файл %1"}, {"Shortcut", "Ярлык"}, {"Alias", "Ссылка"},
        };
        for (const auto& [english, russian] : words)
            if (qstrcmp(source, english) == 0)
                return QString::fromUtf8(russian);
        return QString();
    }
};
} // namespace

bool installRussianTranslations()
{
    QCoreApplication::installTranslator(new MissingRussian(QCoreApplication::instance()));
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (!qt->load(QLocale(QLocale::Russian, QLocale::Russia), u"qtbase"_s, u"_"_s,
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    return QCoreApplication::installTranslator(qt);
}

} // namespace varid
