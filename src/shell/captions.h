#pragma once
// The window's words, character for character: the status labels' texts and the captions.
// Kept here once, so no second copy can drift.
#include <QString>

namespace varid::texts {

using namespace Qt::StringLiterals;

inline const QString connected = u"Есть соединение"_s;
inline const QString notConnected = u"Cоединение отсутствует"_s; // Latin C, then Cyrillic
inline const QString connecting = u"Соединение"_s;
// The local database answers, but its KTO names no single branch.
inline const QString branchUnknown = u"Филиал не определён"_s;
// Another Varid works with this branch database.
inline const QString databaseTaken = u"База занята другим Varid"_s;
// The countdown label after "Стоп": no transfer comes at the end of the count.
inline const QString stoppedCountdown = u"передачи остановлены (Стоп)"_s;
inline const QString initialStatus = u"соединение отсутствует"_s;

inline const QString captionTest = u"Rozor данными между серверами. Программа Тиверон. v 12.0.0  "_s;
inline const QString captionTimer = u"Rozor данными между серверами. Программа Тиверон.  "_s;
inline const QString captionInitial = u"Rozor данными между серверами. Программа Тиверон. v 12.0.0"_s;

} // namespace varid::texts
