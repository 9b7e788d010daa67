#pragma once
// The words the run writes character for character: its log lead-ins and the marks it
// reads. Kept here once, so no second copy can drift; the window's status texts and
// captions are the shell's (shell/captions.h).
#include <QString>

namespace varid::texts {

using namespace Qt::StringLiterals;

inline const QString runStartLead = u"-----   Начало передачи "_s;
inline const QString runEndLead = u"-----   Конец передачи "_s;
inline const QString connectionLostLead = u"-----   Обрыв связи в "_s;
inline const QString runStoppedLead = u"-----   Передача остановлена в "_s;
// A repair of one day of one kind: its own start and end lines, naming both.
inline const QString repairStartLead = u"-----   Начало повторной отправки (%1) "_s;
inline const QString repairEndLead = u"-----   Конец повторной отправки (%1) "_s;
// A period replacement an earlier run left unfinished, sent again before this run's work.
inline const QString replacementResentLead = u"-----   Повторная передача прерванной замены: "_s;
inline const QString lineTail = u"  -----"_s;
inline const QString failureLead = u"Ошибка! "_s;

inline const QString yes = u"ДА"_s;
inline const QString no = u"НЕТ"_s;

} // namespace varid::texts
