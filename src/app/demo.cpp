// varid-demo: makes a demo branch with its two embedded databases, or counts what the
// main database holds for it.
//
//   varid-demo DIR [--rows N] [--seed S] [--today dd.mm.yyyy] [--branch CODE] [--main FILE]
//   varid-demo --counts DIR
#include "data/embedded.h"
#include "data/dberror.h"
#include "data/values.h"
#include "reconcile/report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <cstdio>
#include <random>

using namespace Qt::StringLiterals;

using namespace varid;

namespace {

// The branch code used when --branch is not given; only this code gets the long display name in
// reference(), any other code is named "Ломбард " plus the code.
const QString kDefaultBranch = u"F0007"_s;

// Writes the text as UTF-8 followed by one newline to standard output through fwrite, so the bytes
// reach the stream unchanged whatever the locale.
void say(const QString& s)
{
    const QByteArray b = s.toUtf8() + '\n';
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
}

// A connection to one demo database file for the duration of the object.
class Db {
public:
    // Each object registers its own Qt connection under a fresh UUID name, so the local and main
    // Db objects, or two Db objects on the same file, never share a connection; a file that cannot
    // be opened throws DbError, which main() turns into exit status 1.
    explicit Db(const QString& file) : name_(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name_);
        db.setDatabaseName(file);
        if (!db.open())
            throw DbError(db.lastError().text());
        // Every insert made through this object stays in this one transaction until the destructor
        // commits it, so a demo branch is written in one commit per file rather than one per row.
        db.transaction();
    }
    // Commits and closes the connection, then unregisters its name.
    ~Db()
    {
        {
            // The handle is kept in an inner block so it is destroyed before removeDatabase runs;
            // Qt expects no QSqlDatabase copy of a connection to be alive when that connection is
            // removed.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    // Builds one positional placeholder per column, so cols and values must have the same length
    // and order; for example three columns give "INSERT INTO KTO (KTO_KOD,KTO_NAME,KTO_ACTIV)
    // VALUES (?,?,?)".
    void insert(const QString& table, const QStringList& cols, const QVariantList& values)
    {
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i) marks << u"?"_s;
        QSqlQuery q(QSqlDatabase::database(name_, false));
        // Table and column names are spliced in as text, while every value is bound, so values
        // such as the apostrophe in one surname reach the database unchanged.
        q.prepare(u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(table, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        for (const QVariant& v : values)
            q.addBindValue(v.typeId() == QMetaType::QDateTime ? QVariant(storageText(v.toDateTime())) : v);
        // A failing insert throws with the table name in front of the driver's message, so an
        // error names the table it happened in.
        if (!q.exec())
            throw DbError(table + u": "_s + q.lastError().text());
    }
    // Rows a chain's branches share (KTO, CHANGE, the main-only staff, the terrorist list):
    // added by the first branch that makes them.
    void insertOnce(const QString& table, const QStringList& cols, const QVariantList& values)
    {
        // Only the first column is compared, so a second branch making the same code or key finds
        // the row and skips it even if its other columns differ; when the count query itself
        // fails, the row is inserted anyway.
        QSqlQuery q(QSqlDatabase::database(name_, false));
        q.prepare(u"SELECT COUNT(*) FROM %1 WHERE %2=?"_s.arg(table, cols[0]));
        q.addBindValue(values[0]);
        if (q.exec() && q.next() && q.value(0).toInt() > 0)
            return;
        insert(table, cols, values);
    }
    // For queries whose first column of the first row is a number; no row or a failing query
    // throws DbError.
    qlonglong scalar(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        if (!q.exec(sql) || !q.next())
            throw DbError(q.lastError().text());
        return q.value(0).toLongLong();
    }
    // Like scalar() but forgiving: no row or a failing query gives an empty string instead of an
    // error.
    QString text(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        if (!q.exec(sql) || !q.next())
            return QString();
        return q.value(0).toString();
    }

private:
    QString name_;
};

// Holds the random stream and the reference day that every generated value comes from.
struct Maker {
    std::mt19937 rng;
    QDate today;
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    // Whole hundreds with an optional half: pick(lo, hi) hundreds plus 0 or 50, so money(50, 900)
    // lies between 5000 and 90050; pick 123 and 1 give 12350.
    double money(int lo, int hi) { return pick(lo, hi) * 100 + pick(0, 1) * 50; }
    // The moment that wallClock gives for the day daysAgo days before today; day(0) is today
    // itself.
    QDateTime day(int daysAgo) { return wallClock(today.addDays(-daysAgo)); }
};

// Twenty-one entries, indices 0 to 20, matching the m.pick(0, 20) in clients(); staff() uses
// indices 1 to 4 directly.
const char* const kSurnames[] = {"Ахметов", "Беляева", "Волков", "Гусейнова", "Дмитриев", "Егорова", "Жуков",
                                 "Захарова", "Ибрагимов", "Ким", "Лебедев", "Мамедова", "Новиков", "Омарова",
                                 "Петров", "Родионова", "Сергеев", "Тимофеева", "Усманов", "Федорова", "O'Нил"};
// Eight entries, matching m.pick(0, 7) in clients().
const char* const kNames[] = {"Алексей", "Мария", "Нурлан", "Ольга", "Руслан", "Светлана", "Тимур", "Анна"};

// The demo branch's rows, made in one order from one seed: the same seed makes the same
// branch.
class DemoBranch {
public:
    // Members initialise in declaration order, m, local, main, kBranch, today, so the random
    // stream exists before either file is opened.
    DemoBranch(const QString& localFile, const QString& mainFile, unsigned seed, const QDate& today, const QString& branch)
        : m{std::mt19937(seed), today}, local(localFile), main(mainFile), kBranch(branch), today(today) {}

    // Must run first: the branch list, the firm, the settings row and the four change kinds that
    // later rows refer to.
    void reference()
    {
        // Branches: this one is "ДА" on its own database.
        const QStringList ktoCols{u"KTO_KOD"_s, u"KTO_NAME"_s, u"KTO_ACTIV"_s};
        // The same name goes to both files; only the KTO_ACTIV flag differs between them.
        const QString ownName = kBranch == kDefaultBranch ? u"Ломбард №7, ул. Абая 15"_s : u"Ломбард "_s + kBranch;
        local.insert(u"KTO"_s, ktoCols, {kBranch, ownName, u"ДА"_s});
        main.insertOnce(u"KTO"_s, ktoCols, {kBranch, ownName, u"НЕТ"_s});
        // Adds the other branches F0001 to F0003, skipping whichever of them is this branch, so
        // the code is never written twice to local.
        for (int b : {1, 2, 3}) {
            const QString code = u"F000%1"_s.arg(b);
            if (code == kBranch)
                continue;
            local.insert(u"KTO"_s, ktoCols, {code, u"Ломбард №%1"_s.arg(b), u"НЕТ"_s});
            main.insertOnce(u"KTO"_s, ktoCols, {code, u"Ломбард №%1"_s.arg(b), u"НЕТ"_s});
        }
        // F0009 exists only on the main database, as the sender of the sales that sales()
        // addresses to this branch.
        main.insertOnce(u"KTO"_s, ktoCols, {u"F0009"_s, u"Ломбард №9, мкр. Самал"_s, u"НЕТ"_s});
        local.insert(u"FIRM"_s, {u"F_NOMER"_s, u"F_NAME"_s, u"F_TEL"_s},
                     {1, u"ТОО Тиверон"_s, u"+7 727 250-15-07"_s});
        local.insert(u"NASTROIKA"_s, {u"N_NAME"_s, u"N_VALUE"_s}, {u"VERSION"_s, u"12"_s});
        const QStringList changes{u"KASSA"_s, u"BILET"_s, u"REAL"_s, u"AVANS"_s};
        const QStringList changeNames{u"Касса"_s, u"Залоговые билеты"_s, u"Реализация"_s, u"Авансовые отчеты"_s};
        for (int i = 0; i < changes.size(); ++i)
            both(u"CHANGE"_s, {u"C_KOD"_s, u"C_NAME"_s}, {changes[i], changeNames[i]});
    }

    // Four cashiers P<branch>-1 to -4: the first three on both sides, the fourth only on local,
    // plus one auditor only on the main database.
    void staff()
    {
        // Staff: some on both sides, one only here, one only on the main database.
        const QStringList pCols{u"P_NID"_s, u"P_NAME"_s, u"P_LOGIN"_s, u"P_PASS"_s, u"P_KTO"_s, u"P_OGR"_s};
        for (int i = 1; i <= 4; ++i) {
            // With the default branch the first id is "PF0007-1"; every generated ticket, line and
            // ledger row points at "-1".
            const QVariantList v{u"P%1-%2"_s.arg(kBranch).arg(i), QString::fromUtf8(kSurnames[i]) + QLatin1Char(' ') + QString::fromUtf8(kNames[i]),
                                 u"user%1"_s.arg(i), u"pw%1"_s.arg(i), kBranch, u"кассир"_s};
            if (i <= 3) both(u"PERSONAL"_s, pCols, v);
            else local.insert(u"PERSONAL"_s, pCols, v);
        }
        main.insertOnce(u"PERSONAL"_s, pCols, {u"P-HQ-1"_s, u"Центральный Аудитор"_s, u"audit"_s, u"pw"_s, u"F0001"_s, u"аудит"_s});
        // An attendance row for today with a start time and an empty end time.
        local.insert(u"ONOFF"_s, {u"OO_NAME"_s, u"OO_DATA"_s, u"OO_KTO"_s, u"OO_ON"_s, u"OO_OFF"_s},
                     {QString::fromUtf8(kSurnames[1]), m.day(0), kBranch, u"09:00"_s, QString()});

        main.insertOnce(u"TERRORIST"_s, {u"T_NAME"_s, u"T_DR"_s, u"T_IIN"_s, u"T_PROCHEE"_s, u"T_NOMER"_s},
                    {u"Неизвестный Н."_s, u"01.01.1970"_s, u"700101300001"_s, u"перечень 12"_s, u"1"_s});
    }

    QStringList clients(int rows)
    {
        // Clients; the first third is already on the main database (the history).
        const QStringList kCols{u"K_NID"_s, u"K_FIO"_s, u"K_VID_DOK"_s, u"K_NOMER"_s, u"K_SERIA"_s,
                                u"K_KOGDA"_s, u"K_KEM"_s, u"K_ADRES"_s, u"K_TEL"_s, u"K_PROCHEE"_s,
                                u"K_KTO"_s, u"K_PHH"_s, u"K_PERSON"_s, u"K_EXPORT"_s, u"K_STATYS"_s,
                                u"K_CARD"_s, u"K_CARD_NOMER"_s, u"K_INN"_s, u"K_FOTO"_s};
        // At least three clients, so clients / 3 is at least one and one client always reaches the
        // main database.
        const int clients = std::max(3, rows);
        QStringList clientIds;
        for (int i = 1; i <= clients; ++i) {
            // Ids are zero-padded to six digits: client 12 of F0007 becomes "KF0007-000012".
            const QString id = u"K%1-%2"_s.arg(kBranch).arg(i, 6, 10, QLatin1Char('0'));
            clientIds << id;
            // Every m.pick call advances the one stream; adding, removing or reordering a call
            // here changes every value generated after it for the same seed.
            const QString fio = QString::fromUtf8(kSurnames[m.pick(0, 20)]) + QLatin1Char(' ') + QString::fromUtf8(kNames[m.pick(0, 7)]);
            QVariantList v{id, fio, u"удостоверение"_s, QString::number(m.pick(10000000, 99999999)), QString(),
                           u"%1.%2.20%3"_s.arg(m.pick(10, 28)).arg(m.pick(10, 12)).arg(m.pick(10, 20)), u"МВД РК"_s,
                           u"г. Алматы, ул. Сейфуллина %1"_s.arg(m.pick(1, 200)), u"+7 701 %1"_s.arg(m.pick(1000000, 9999999)),
                           QString(), kBranch, QString(), u"P%1-1"_s.arg(kBranch), u"НЕТ"_s, u"1"_s,
                           QString(), QString(), QString::number(m.pick(100000000, 999999999)), QString()};
            local.insert(u"KLIENT"_s, kCols, v);
            // The first third, integer-divided, is copied to the main database: 20 rows give 6
            // clients on both sides and 14 only on local.
            if (i <= clients / 3) {
                // Index 9 is K_PROCHEE; the local row was already inserted with it empty, so only
                // client 1's main copy carries the note and the two copies differ.
                if (i == 1) v[9] = u"постоянный клиент, скидка 5%"_s; // a note that comes back
                main.insert(u"KLIENT"_s, kCols, v);
            }
        }
        return clientIds;
    }

    void tickets(int rows, const QStringList& clientIds)
    {
        // Tickets with lines, one with a pledged car; extensions; ledger entries for each.
        const QStringList bCols{u"B_NID"_s, u"B_NOMER"_s, u"B_DATA"_s, u"B_K_NID"_s, u"B_TIP"_s,
                                u"B_OCEN"_s, u"B_SUMMA"_s, u"B_DATA_END"_s, u"B_PROC"_s, u"B_DAY"_s,
                                u"B_KEY"_s, u"B_KTO"_s, u"B_P_NID"_s, u"B_STATYS"_s, u"B_MASSA"_s,
                                u"B_MASSA_O"_s, u"B_DATA_VIK"_s, u"B_NEW_OLD"_s, u"B_SRAZY"_s, u"B_KOL_DAY"_s,
                                u"B_CARD"_s, u"B_RASCHET"_s};
        // As with clients, at least three tickets, so at least one counts as sent.
        const int tickets = std::max(3, rows);
        for (int i = 1; i <= tickets; ++i) {
            // Tickets sent earlier are the first third: 20 rows give tickets 1 to 6, opened 6 to
            // 30 days ago; the rest were opened 0 to 4 days ago.
            const bool sent = i <= tickets / 3;
            const QDateTime opened = m.day(sent ? m.pick(6, 30) : m.pick(0, 4));
            const QString id = u"B%1-%2"_s.arg(kBranch).arg(i, 6, 10, QLatin1Char('0'));
            // Draws from every client id, including those only on local.
            const QString client = clientIds[m.pick(0, int(clientIds.size()) - 1)];
            const double sum = m.money(50, 900);
            // One ticket in four on average is redeemed; only those get B_DATA_VIK, one to four
            // days after opening.
            const bool redeemed = m.pick(0, 3) == 0;
            const QVariantList v{id, i, opened, client, i % 7 == 0 ? u"авто"_s : u"золото"_s, sum * 1.3, sum,
                                 opened.addDays(30), 0.5, 30, u"%1/%2"_s.arg(kBranch).arg(i), kBranch, u"P%1-1"_s.arg(kBranch),
                                 redeemed ? u"выкуплен"_s : u"открыт"_s, m.pick(1, 50), m.pick(1, 40),
                                 redeemed ? QVariant(opened.addDays(m.pick(1, 4))) : QVariant(), sent ? u"OLD"_s : u"NEW"_s,
                                 u"НЕТ"_s, 30, QString(), 0};
            local.insert(u"BILET"_s, bCols, v);
            if (sent) main.insert(u"BILET"_s, bCols, v);
            // One or two lines, each carrying an equal share of the ticket sum.
            const int lines = m.pick(1, 2);
            for (int l = 1; l <= lines; ++l) {
                // Every seventh ticket is of the car type, and only its first line pledges the
                // car.
                const bool car = i % 7 == 0 && l == 1;
                const QString item = car ? u"A%1-%2"_s.arg(kBranch).arg(i) : u"I-%1"_s.arg(m.pick(1, 50));
                const QStringList blCols{u"BL_NID"_s, u"BL_NOMER"_s, u"BL_DATA"_s, u"BL_B_NID"_s,
                                         u"BL_I_NID"_s, u"BL_MASSA"_s, u"BL_KOL"_s, u"BL_SUMMA"_s,
                                         u"BL_PROCHEE"_s, u"BL_MASSA_O"_s, u"BL_KATEG"_s};
                const QVariantList bl{u"%1.%2"_s.arg(id).arg(l), l, opened, id, item, m.pick(1, 30), 1, sum / lines,
                                      car ? u"Toyota Camry"_s : u"кольцо 585"_s, m.pick(1, 25), 1};
                local.insert(u"BILET_LINE"_s, blCols, bl);
                // A ticket sent earlier has its lines on the main database too: the demo's act agrees.
                if (sent)
                    main.insert(u"BILET_LINE"_s, blCols, bl);
                // The car's AUTO row goes only to the local database, even for a ticket that is
                // also on the main one.
                if (car)
                    local.insert(u"AUTO"_s,
                                 {u"A_NID"_s, u"A_KTO"_s, u"A_MARKA"_s, u"A_MODEL"_s, u"A_GOSNOMER"_s,
                                  u"A_DVIGAT"_s, u"A_KUZOV"_s, u"A_NOMER_TC"_s, u"A_COLOR"_s, u"A_GOD"_s, u"A_DATA_TC"_s},
                                 {item, kBranch, u"Toyota"_s, u"Camry"_s, u"%1ABC02"_s.arg(m.pick(100, 999)),
                                  u"2AZ-%1"_s.arg(m.pick(1000, 9999)), u"JT%1"_s.arg(m.pick(100000, 999999)),
                                  u"TC%1"_s.arg(m.pick(10000, 99999)), u"белый"_s, u"2015"_s, m.day(900)});
            }
            // Each ticket gets exactly one ledger entry for the loan, on the main database as well
            // when the ticket was sent.
            ledger(opened, u"1250"_s, u"1010"_s, sum, u"BILET"_s, client, id, u"Выдача займа"_s, sent);
            // About one ticket in three gets an extension within three days of opening, with a fee
            // of five percent of the sum; its ledger entry is passed sent as false and stays on
            // local.
            if (m.pick(0, 2) == 0) {
                const QDateTime ext = opened.addDays(m.pick(0, 3));
                local.insert(u"PRODLENIE"_s,
                             {u"PRO_NID"_s, u"PRO_B_NID"_s, u"PRO_DATA"_s, u"PRO_SUMMA"_s, u"PRO_KTO"_s,
                              u"PRO_P_NID"_s, u"PRO_NEW_OLD"_s, u"PRO_KOL_DAY"_s},
                             {u"PR-%1"_s.arg(id), id, ext, sum * 0.05, kBranch, u"P%1-1"_s.arg(kBranch), u"NEW"_s, 30});
                ledger(ext, u"1010"_s, u"6280"_s, sum * 0.05, u"KASSA"_s, client, id, u"Вознаграждение"_s, false);
            }
        }
    }

    void sales(int rows)
    {
        // Sales: own ones, and other branches' ones addressed to this branch.
        const QStringList rCols{u"REA_NID"_s, u"REA_DATA"_s, u"REA_NOMER"_s, u"REA_B_NID"_s, u"REA_OPIS"_s,
                                u"REA_SSUDA"_s, u"REA_TIP"_s, u"REA_DATA_REAL"_s, u"REA_CENA"_s, u"REA_KTO"_s,
                                u"REA_KEY"_s, u"REA_NEW_OLD"_s, u"REA_EXPORT"_s, u"REA_IMPORT"_s};
        // A quarter of the rows, at least two: 20 rows give 5 own sales.
        const int sales = std::max(2, rows / 4);
        for (int i = 1; i <= sales; ++i) {
            const QDateTime d = m.day(m.pick(0, 4));
            // Odd-numbered sales get a sale date one day later; even ones leave it empty.
            local.insert(u"REALIZ"_s, rCols,
                         {u"R%1-%2"_s.arg(kBranch).arg(i), d, i, QString(), u"цепь 585"_s, m.money(20, 200), u"золото"_s,
                          i % 2 ? QVariant(d.addDays(1)) : QVariant(), m.money(30, 300), kBranch, QVariant(), u"NEW"_s, QString(), QString()});
        }
        // Two sales on the main database from F0009, with REA_IMPORT set to this branch; they
        // exist on neither side's local data.
        for (int i = 1; i <= 2; ++i)
            main.insert(u"REALIZ"_s, rCols,
                        {u"F0009S%1-%2"_s.arg(kBranch).arg(i), m.day(i), i, QString(), u"серьги 585"_s, m.money(20, 200), u"золото"_s,
                         QVariant(), m.money(30, 300), u"F0009"_s, u"F0009S%1-%2"_s.arg(kBranch).arg(i), u"NEW"_s, u"F0009"_s, kBranch});
    }

    void advances(int rows, const QStringList& clientIds)
    {
        // Advance reports with their lines.
        for (int i = 1; i <= std::max(1, rows / 5); ++i) {
            const QString av = u"AV%1-%2"_s.arg(kBranch).arg(i);
            const QDateTime d = m.day(m.pick(0, 4));
            const QString person = clientIds[m.pick(0, int(clientIds.size()) - 1)];
            const double s1 = m.money(5, 50), s2 = m.money(1, 20);
            local.insert(u"AVANS"_s,
                         {u"AV_NID"_s, u"AV_DATA"_s, u"AV_NOMER"_s, u"AV_PERSON"_s, u"AV_OPIS"_s,
                          u"AV_SUM1"_s, u"AV_SUM2"_s, u"AV_SUM3"_s, u"AV_KTO"_s, u"AV_STATYS"_s, u"AV_NEW_OLD"_s},
                         {av, d, i, person, u"хозяйственные расходы"_s, s1, s2, 0, kBranch, u"1"_s, u"NEW"_s});
            for (int l = 1; l <= 2; ++l)
                local.insert(u"AVANS_LINE"_s,
                             {u"AVL_NID"_s, u"AVL_DATA"_s, u"AVL_NOMER"_s, u"AVL_K_NID"_s, u"AVL_OPIS"_s,
                              u"AVL_SUMMA"_s, u"AVL_NDS"_s, u"AVL_DEBET"_s, u"AVL_AV_NID"_s},
                             {u"%1.%2"_s.arg(av).arg(l), d, l, person, l == 1 ? u"канцтовары"_s : u"вода"_s,
                              l == 1 ? s1 : s2, 0, u"7210"_s, av});
            // One ledger entry per report for the sum of both lines, never sent to the main
            // database.
            ledger(d, u"1251"_s, u"1010"_s, s1 + s2, u"AVANS"_s, person, QString(), u"Подотчет"_s, false);
        }
    }

    void balances()
    {
        // Monthly balances of this month.
        const QStringList accounts{u"1010"_s, u"1250"_s, u"6280"_s};
        // One balance row per account for the month and year of the reference day, all three
        // local-only.
        for (int k = 0; k < accounts.size(); ++k)
            local.insert(u"OSTATOK"_s,
                         {u"O_NID"_s, u"O_SCHET"_s, u"O_DEBET"_s, u"O_KREDIT"_s, u"O_MESIC"_s,
                          u"O_GOD"_s, u"O_KTO"_s, u"O_NEW_OLD"_s, u"O_KASSA"_s},
                         {u"O%1-%2"_s.arg(kBranch).arg(k), accounts[k], m.money(100, 5000), m.money(100, 5000), today.month(), today.year(),
                          kBranch, u"NEW"_s, QString()});
    }

private:
    // A ledger entry for a ticket, an extension or a report; on the main database too when
    // it was sent earlier.
    void ledger(const QDateTime& when, const QString& debet, const QString& kredit, double sum, const QString& origin,
                const QString& client, const QString& ticket, const QString& text, bool sent)
    {
        // Static, so one column list serves every call; the order must match the value list below.
        static const QStringList gCols{u"G_NID"_s, u"G_DATA"_s, u"G_NOMER"_s, u"G_NOMER_N"_s, u"G_DEBET"_s,
                                       u"G_KREDIT"_s, u"G_SUMMA"_s, u"G_KTO"_s, u"G_P_NID"_s, u"G_SODER"_s,
                                       u"G_PRILO"_s, u"G_OTKYDA"_s, u"G_A_DT"_s, u"G_A_KT"_s, u"G_KEY"_s,
                                       u"G_NEW_OLD"_s, u"G_B_NID"_s, u"G_STATYS"_s, u"G_KASSA"_s};
        // The counter runs across the whole branch in call order, tickets first and reports last,
        // so ledger numbers follow the order of the make steps.
        ++gl;
        // The id is padded to seven digits, so the first entry of F0007 is "GF0007-0000001"; every
        // seventeenth entry gets status "0", the rest "1".
        const QVariantList v{u"G%1-%2"_s.arg(kBranch).arg(gl, 7, 10, QLatin1Char('0')), when, QString::number(gl), gl, debet, kredit, sum,
                             kBranch, u"P%1-1"_s.arg(kBranch), text, QString(), origin, client, QString(),
                             u"GK%1"_s.arg(gl), sent ? u"OLD"_s : u"NEW"_s, ticket,
                             gl % 17 == 0 ? u"0"_s : u"1"_s, u"1"_s};
        local.insert(u"GL_BOOK"_s, gCols, v);
        if (sent) main.insert(u"GL_BOOK"_s, gCols, v);
    }

    // Local always gets the row; the main database gets it only when no row with the same first
    // column is already there, as on a second branch of a chain.
    void both(const QString& t, const QStringList& c, const QVariantList& v)
    {
        local.insert(t, c, v);
        main.insertOnce(t, c, v);
    }

    Maker m;
    Db local;
    Db main;
    const QString kBranch;
    const QDate today;
    int gl = 0;
};

// Writes the home's files and both databases, then fills them; the DemoBranch steps must run in
// this order, since tickets() and advances() need the client ids and the random stream is consumed
// in call order.
void make(const QString& dir, int rows, unsigned seed, const QDate& today, const QString& kBranch, const QString& sharedMain)
{
    QDir().mkpath(dir);
    QFile ini(QDir(dir).filePath(u"Path.ini"_s));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DbError(u"cannot write "_s + ini.fileName());
    // The main database: the branch's own, or a chain's shared one named relative to the home.
    const QString mainFile = sharedMain.isEmpty() ? QDir(dir).filePath(u"main.db"_s) : QFileInfo(sharedMain).absoluteFilePath();
    // A shared main database is written to Path.ini relative to the home: home chain/b1 with
    // --main chain/main.db gives "../main.db".
    const QString mainName = sharedMain.isEmpty() ? u"main.db"_s : QDir(QFileInfo(dir).absoluteFilePath()).relativeFilePath(mainFile);
    // The main database's name is written as the ninth line, "GLAliasName:" plus the name;
    // counts() reads it back from that line position.
    ini.write(QByteArray("GLServerIP:127.0.0.1\r\nServerName:localhost\r\nAdminName:sa\r\nAdminPass:1\r\n"
                         "Interval:30\r\nTimeOpen:9:00\r\nTimeClose:19:00\r\nStart:60\r\n"
                         "GLAliasName:") + mainName.toUtf8() + "\r\nLocalAliasName:local.db\r\n");
    ini.close();
    // Path.ini holds a password: Varid's user and group alone read it.
    ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    // The printed act's layout, beside Path.ini.
    QFile layout(QDir(dir).filePath(u"Akt_Sverki.RAV"_s));
    // A layout file that cannot be opened is silently skipped.
    if (layout.open(QIODevice::WriteOnly | QIODevice::Truncate))
        layout.write(defaultLayout().toUtf8());
    const QString localFile = QDir(dir).filePath(u"local.db"_s);
    // Local is always created; the main database only when it is the branch's own or when the
    // shared file does not exist yet, so a second branch of a chain adds to the first one's file.
    createEmbeddedDatabase(localFile, DbRole::Local);
    if (sharedMain.isEmpty() || !QFile::exists(mainFile)) {
        QDir().mkpath(QFileInfo(mainFile).absolutePath());
        createEmbeddedDatabase(mainFile, DbRole::Main);
    }

    DemoBranch demo(localFile, mainFile, seed, today, kBranch);
    demo.reference();
    demo.staff();
    const QStringList clientIds = demo.clients(rows);
    demo.tickets(rows, clientIds);
    demo.sales(rows);
    demo.advances(rows, clientIds);
    demo.balances();
}

// Prints, for the branch marked active in the home's local database, how many rows of each kind
// the main database holds; returns 1 when either file is missing.
int counts(const QString& dir)
{
    const QString localFile = QDir(dir).filePath(u"local.db"_s);
    // The main database as Path.ini names it (line 9), relative to the home folder.
    QString mainFile = QDir(dir).filePath(u"main.db"_s);
    QFile ini(QDir(dir).filePath(u"Path.ini"_s));
    if (ini.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = ini.readAll().split('\n');
        if (lines.size() >= 9)
            mainFile = QDir(dir).filePath(QString::fromUtf8(lines[8].mid(12)).trimmed());
    }
    // A home without Path.ini, or whose Path.ini has fewer than nine lines, falls back to main.db
    // in the home.
    if (!QFile::exists(localFile) || !QFile::exists(mainFile)) {
        std::fprintf(stderr, "varid-demo: в %s нет демонстрационных баз\n", dir.toLocal8Bit().constData());
        return 1;
    }
    QString kto;
    {
        // The local connection is closed and removed at the end of this block, before the main
        // file is opened.
        Db local(localFile);
        // With no active branch, kto is empty and each count below matches an empty code.
        kto = local.text(u"SELECT KTO_KOD FROM KTO WHERE KTO_ACTIV='ДА'"_s);
    }
    Db main(mainFile);
    // The branch code is spliced into every query between single quotes.
    const QString k = u"'"_s + kto + u"'"_s;
    // Tables without a branch column are counted through their parent: ticket lines through BILET,
    // report lines through AVANS.
    const struct { const char* table; QString where; } rows[] = {
        {"KLIENT", u"K_KTO="_s + k},
        {"PERSONAL", u"P_KTO="_s + k},
        {"ONOFF", u"OO_KTO="_s + k},
        {"BILET", u"B_KTO="_s + k},
        {"BILET_LINE", u"BL_B_NID IN (SELECT B_NID FROM BILET WHERE B_KTO=%1)"_s.arg(k)},
        {"AUTO", u"A_KTO="_s + k},
        {"PRODLENIE", u"PRO_KTO="_s + k},
        {"REALIZ", u"REA_KTO="_s + k},
        {"AVANS", u"AV_KTO="_s + k},
        {"AVANS_LINE", u"AVL_AV_NID IN (SELECT AV_NID FROM AVANS WHERE AV_KTO=%1)"_s.arg(k)},
        {"OSTATOK", u"O_KTO="_s + k},
        {"GL_BOOK", u"G_KTO="_s + k},
    };
    say(u"Главная база, строки филиала %1:"_s.arg(kto));
    // The negative field width left-aligns each table name in twelve characters; a failing count
    // throws DbError, giving exit status 1.
    for (const auto& r : rows)
        say(u"  %1 %2"_s.arg(QString::fromLatin1(r.table), -12)
                .arg(main.scalar(u"SELECT COUNT(*) FROM %1 WHERE %2"_s.arg(QString::fromLatin1(r.table), r.where))));
    // KTO_EXPORT of this branch on the main database, printed as "(нет)" when empty or absent.
    const QString stamp = main.text(u"SELECT KTO_EXPORT FROM KTO WHERE KTO_KOD="_s + k);
    say(u"  KTO_EXPORT   "_s + (stamp.isEmpty() ? u"(нет)"_s : stamp));
    return 0;
}

} // namespace

// A command line the demo maker cannot take.
struct Usage {
    // The message printed after "varid-demo: " before exiting with status 64.
    QString text;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    try {
        // Help is given only when it is the one and only argument.
        if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
            say(u"Usage: varid-demo DIR [--rows N] [--seed S] [--today dd.mm.yyyy] [--branch CODE] [--main FILE]\n"
                "       varid-demo --counts DIR\n"
                "Makes a demo branch in DIR: its Path.ini, a local database local.db and a main database\n"
                "main.db (or FILE, shared by several branches), N rows a kind (20), from the seed S (7), as\n"
                "of the day given (today), for the branch CODE. --counts DIR prints what the main database\n"
                "holds of DIR's branch.\n"
                "Exit status: 0 done, 1 an error (on standard error), 64 a usage error."_s);
            return 0;
        }
        // --counts takes exactly one directory and nothing else.
        if (args.size() == 2 && args[0] == QLatin1String("--counts"))
            return counts(args[1]);
        QString dir, branch = kDefaultBranch, sharedMain;
        int rows = 20;
        unsigned seed = 7;
        QDate today = QDate::currentDate();
        for (int i = 0; i < args.size(); ++i) {
            // An option at the end with no value falls through to the final branches, starts with
            // "--" and so is rejected as an extra argument; a non-numeric --rows becomes 0 and
            // fails the check below, while a non-numeric --seed becomes seed 0.
            if (args[i] == QLatin1String("--rows") && i + 1 < args.size()) rows = args[++i].toInt();
            else if (args[i] == QLatin1String("--seed") && i + 1 < args.size()) seed = args[++i].toUInt();
            else if (args[i] == QLatin1String("--today") && i + 1 < args.size()) {
                const auto d = parseDateText(args[++i]);
                if (!d) throw Usage(u"--today ждёт dd.mm.yyyy"_s);
                today = d->date();
            } else if (args[i] == QLatin1String("--branch") && i + 1 < args.size()) {
                branch = args[++i];
                // The code is limited to five characters and must not contain an apostrophe,
                // because counts() places it between single quotes in its queries.
                if (branch.isEmpty() || branch.size() > 5 || branch.contains(QLatin1Char('\'')))
                    throw Usage(u"--branch ждёт код не длиннее 5 знаков"_s);
            } else if (args[i] == QLatin1String("--main") && i + 1 < args.size()) sharedMain = args[++i];
            else if (dir.isEmpty() && !args[i].startsWith(QLatin1String("--"))) dir = args[i];
            else throw Usage(u"лишний аргумент: "_s + args[i]);
        }
        // A second positional argument is already rejected in the loop; this catches a missing DIR
        // and a row count below one.
        if (dir.isEmpty() || rows < 1)
            throw Usage(u"использование: varid-demo DIR [--rows N] [--seed S] [--today dd.mm.yyyy] [--branch CODE] [--main FILE] | --counts DIR"_s);
        make(dir, rows, seed, today, branch, sharedMain);
        say(u"demo branch %1 made in %2 (%3 rows a kind)"_s.arg(branch, dir).arg(rows));
        return 0;
    } catch (const Usage& e) {
        std::fprintf(stderr, "varid-demo: %s\n", e.text.toUtf8().constData());
        // Exit status 64 for usage errors, 1 for database or file errors, 0 when done.
        return 64;
    } catch (const DbError& e) {
        std::fprintf(stderr, "varid-demo: %s\n", e.message().toUtf8().constData());
        return 1;
    }
}
