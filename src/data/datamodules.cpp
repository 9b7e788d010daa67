/*
 * Describes the stored procedures of the two data modules and builds each module's connection,
 * table cursors and procedures. Small helpers turn a parameter name and a size into a ParamDef,
 * and one function per procedure family returns that family's ordered list, so an insert and an
 * update of the same family are built from the same list. DM puts all its members on ADOC1 and DM2
 * puts all its members on ADOC2. Each cursor and procedure takes its connection in its
 * constructor, which works because the header declares the connection first and members are built
 * in declaration order.
 */
#include "data/datamodules.h"

using namespace Qt::StringLiterals;

namespace varid {

namespace {
// The third ParamDef field gets a text's size or a decimal's precision from the caller, 7 for
// every float, and 0 for dates and integers.
ParamDef txt(const char* n, int size) { return {QString::fromLatin1(n), ParamType::Text, size}; }
ParamDef dt(const char* n) { return {QString::fromLatin1(n), ParamType::DateTime, 0}; }
ParamDef dec(const char* n, int precision) { return {QString::fromLatin1(n), ParamType::Decimal, precision}; }
ParamDef flt(const char* n) { return {QString::fromLatin1(n), ParamType::Float, 7}; }
ParamDef i16(const char* n) { return {QString::fromLatin1(n), ParamType::SmallInt, 0}; }
ParamDef i32(const char* n) { return {QString::fromLatin1(n), ParamType::Integer, 0}; }

// All nineteen parameters of the client insert are text, each with its own size, from @K_NID at 20
// to @K_PROCHEE at 250.
QVector<ParamDef> klientParams()
{
    return {txt("@K_NID", 20), txt("@K_FIO", 100), txt("@K_VID_DOK", 30), txt("@K_NOMER", 30),
            txt("@K_SERIA", 30), txt("@K_KOGDA", 30), txt("@K_KEM", 30), txt("@K_ADRES", 150),
            txt("@K_TEL", 150), txt("@K_PROCHEE", 250), txt("@K_KTO", 5), txt("@K_PHH", 12),
            txt("@K_PERSON", 20), txt("@K_EXPORT", 3), txt("@K_STATYS", 1), txt("@K_CARD", 8),
            txt("@K_CARD_NOMER", 20), txt("@K_INN", 20), txt("@K_FOTO", 100)};
}

// Ins_Bilet and Up_Bilet both take this list of 22, and each call builds a fresh vector. It uses
// every helper except i32.
QVector<ParamDef> biletParams()
{
    return {txt("@B_NID", 20), flt("@B_NOMER"), dt("@B_DATA"), txt("@B_K_NID", 20), txt("@B_TIP", 15),
            dec("@B_OCEN", 19), dec("@B_SUMMA", 19), dt("@B_DATA_END"), dec("@B_PROC", 10),
            dec("@B_DAY", 19), txt("@B_KEY", 25), txt("@B_KTO", 5), txt("@B_P_NID", 20),
            txt("@B_STATYS", 20), dec("@B_MASSA", 19), dec("@B_MASSA_O", 19), dt("@B_DATA_VIK"),
            txt("@B_NEW_OLD", 3), txt("@B_SRAZY", 3), i16("@B_KOL_DAY"), txt("@B_CARD", 8),
            i16("@B_RASCHET")};
}

// Only Ins_BLine takes this list. Del_BLine declares its own three entries, reusing three of these
// names with the same types.
QVector<ParamDef> bilinParams()
{
    return {flt("@BL_NOMER"), dt("@BL_DATA"), txt("@BL_B_NID", 20), txt("@BL_I_NID", 20),
            dec("@BL_MASSA", 19), i16("@BL_KOL"), txt("@BL_KA_NID", 20), txt("@BL_PR_NID", 20),
            dec("@BL_SUMMA", 19), txt("@BL_PROCHEE", 500), dec("@BL_MASSA_O", 19), i16("@BL_KATEG")};
}

// Shared by Ins_Prodlenie and Up_Prodlenie. Del_PROD_ALL declares its own list with @PRO_KTO at
// size 20 rather than 5.
QVector<ParamDef> prodlenieParams()
{
    return {txt("@PRO_B_NID", 20), dt("@PRO_DATA"), dec("@PRO_SUMMA", 19), txt("@PRO_KTO", 5),
            txt("@PRO_P_NID", 20), txt("@PRO_NEW_OLD", 3), i16("@PRO_KOL_DAY")};
}

// Shared by Ins_Avans and Up_Avans: 21 parameters, including three dated sums (@AV_DATA1..3 with
// @AV_SUM1..3).
QVector<ParamDef> avansParams()
{
    return {txt("@AV_NID", 20), dt("@AV_DATA"), dec("@AV_NOMER", 10), txt("@AV_PERSON", 20),
            txt("@AV_OPIS", 50), txt("@AV_OS_PER", 1), dec("@AV_OS_SUM", 19), txt("@AV_OT1", 20),
            txt("@AV_OT2", 20), txt("@AV_OT3", 20), dt("@AV_DATA1"), dt("@AV_DATA2"), dt("@AV_DATA3"),
            dec("@AV_SUM1", 19), dec("@AV_SUM2", 19), dec("@AV_SUM3", 19), txt("@AV_KREDIT", 8),
            txt("@AV_KTO", 5), txt("@AV_P_NID", 20), txt("@AV_STATYS", 20), txt("@AV_NEW_OLD", 3)};
}

// Only Ins_Avans_Line takes this list; Del_Avans_Line declares a single text of its own.
QVector<ParamDef> avansLineParams()
{
    return {dt("@AVL_DATA"), dec("@AVL_NOMER", 10), txt("@AVL_K_NID", 20), txt("@AVL_OPIS", 50),
            dec("@AVL_SUMMA", 19), dec("@AVL_NDS", 19), txt("@AVL_DEBET", 8), txt("@AVL_AV_NID", 20)};
}

// Shared by Ins_Ostatok and Up_Ostatok, with month and year as small integers.
QVector<ParamDef> ostatokParams()
{
    return {txt("@O_SCHET", 8), dec("@O_DEBET", 19), dec("@O_KREDIT", 19), i16("@O_MESIC"),
            i16("@O_GOD"), txt("@O_KTO", 5), txt("@O_P_NID", 20), txt("@O_NEW_OLD", 3),
            dec("@O_VES", 19), txt("@O_KASSA", 20)};
}

// Shared by Ins_GL_Book and Up_GL_Book. It is the only list with a 32-bit integer (@G_NOMER_N);
// every other integer here is a small one.
QVector<ParamDef> glBookParams()
{
    return {txt("@G_NID", 20), dt("@G_DATA"), txt("@G_NOMER", 20), i32("@G_NOMER_N"),
            txt("@G_DEBET", 8), txt("@G_KREDIT", 8), dec("@G_SUMMA", 19), txt("@G_KTO", 5),
            txt("@G_P_NID", 20), txt("@G_SODER", 50), txt("@G_PRILO", 60), txt("@G_OTKYDA", 50),
            txt("@G_A_DT", 20), txt("@G_A_KT", 20), txt("@G_KEY", 30), txt("@G_NEW_OLD", 3),
            txt("@G_B_NID", 20), txt("@G_STATYS", 1), txt("@G_KASSA", 20)};
}
} // namespace

// Defined outside the unnamed namespace because the header declares it. DM and DM2 each build
// Ins_Realiz and Up_Realiz from it, so one change here reaches all four procedures.
QVector<ParamDef> realizParams()
{
    return {dt("@REA_DATA"), dec("@REA_NOMER", 19), txt("@REA_B_NID", 20), txt("@REA_I_NID", 20),
            txt("@REA_OPIS", 30), dec("@REA_MASSA_O", 10), dec("@REA_SSUDA", 19), dec("@REA_PROC", 19),
            dec("@REA_OCEN", 19), dec("@REA_REAL", 19), dec("@REA_SUM_REAL", 19), txt("@REA_TIP", 20),
            dt("@REA_DATA_REAL"), dec("@REA_CENA", 19), txt("@REA_KTO", 5), txt("@REA_P_NID", 20),
            txt("@REA_KEY", 30), txt("@REA_NEW_OLD", 3), txt("@REA_KP_NID", 20), dec("@REA_SKIDKA", 19),
            txt("@REA_EXPORT", 5), txt("@REA_IMPORT", 5), dec("@REA_MASSA", 10), txt("@REA_PR_NID", 20),
            txt("@REA_KA_NID", 20), txt("@REA_KR_NID", 20), dec("@REA_KR_NOMER", 19)};
}

// The connection is built from "ADOC1" with the tag appended, so an empty tag gives exactly
// "ADOC1". The ";1" in each procedure name is SQL Server's procedure-number suffix, kept as part
// of the name.
DM::DM(const QString& tag)
    : ADOC1(u"ADOC1"_s + tag),
      T_KTO(ADOC1, u"KTO"_s), T_FIRMA(ADOC1, u"FIRM"_s),
      T_PERSONAL(ADOC1, u"PERSONAL"_s), T_XXX(ADOC1, u"XXX"_s),
      Ins_Realiz(ADOC1, u"Ins_Realiz;1"_s, realizParams()),
      Up_Realiz(ADOC1, u"Up_Realiz;1"_s, realizParams()),
      DelXXX(ADOC1, u"DelXXX;1"_s, {txt("@User_NID", 20)})
{
    ADOC1.setDurable(false); // everything written here is re-derived by the next run
}

// Like DM, this builds ADOC2 from its fixed text plus the tag. The delete procedures get short
// lists of their own rather than a family list.
DM2::DM2(DM& local, const QString& tag)
    : ADOC2(u"ADOC2"_s + tag),
      T_KTO(ADOC2, u"KTO"_s), T_PERSONAL(ADOC2, u"PERSONAL"_s),
      T_ONOFF(ADOC2, u"ONOFF"_s),
      Ins_Klient(ADOC2, u"Ins_Klient;1"_s, klientParams()),
      Ins_Bilet(ADOC2, u"Ins_BILET;1"_s, biletParams()),
      Up_Bilet(ADOC2, u"UP_BILET;1"_s, biletParams()),
      Ins_BLine(ADOC2, u"Ins_Bilet_Line;1"_s, bilinParams()),
      Del_BLine(ADOC2, u"Del_Bilet_Line;1"_s, {txt("@BL_B_NID", 20), dt("@BL_DATA"), flt("@BL_NOMER")}),
      Ins_Prodlenie(ADOC2, u"Ins_Prodlenie;1"_s, prodlenieParams()),
      Up_Prodlenie(ADOC2, u"Up_Prodlenie;1"_s, prodlenieParams()),
      Del_PROD_ALL(ADOC2, u"Del_PROD_ALL;1"_s, {txt("@PRO_KTO", 20), dt("@PRO_DATA_C"), dt("@PRO_DATA_PO")}),
      Ins_Realiz(ADOC2, u"Ins_Realiz;1"_s, realizParams()),
      Up_Realiz(ADOC2, u"Up_Realiz;1"_s, realizParams()),
      Del_Real_All(ADOC2, u"Del_Realiz_ALL;1"_s, {dt("@REA_DATA_C"), dt("@REA_DATA_PO"), txt("@REA_KTO", 5)}),
      Ins_Avans(ADOC2, u"Ins_Avans;1"_s, avansParams()),
      Up_Avans(ADOC2, u"Up_Avans;1"_s, avansParams()),
      Ins_Avans_Line(ADOC2, u"Ins_Avans_Line;1"_s, avansLineParams()),
      Del_Avans_Line(ADOC2, u"Del_Avans_Line;1"_s, {txt("@AVl_AV_NID", 20)}),
      Ins_Ostatok(ADOC2, u"Ins_Ostatok;1"_s, ostatokParams()),
      Up_Ostatok(ADOC2, u"Up_Ostatok;1"_s, ostatokParams()),
      Ins_GL_Book(ADOC2, u"Ins_GL_Book;1"_s, glBookParams()),
      Up_GL_Book(ADOC2, u"Up_GL_BOOK;1"_s, glBookParams()),
      Del_GL_Book(ADOC2, u"Del_GL_BOOK;1"_s, {txt("@G_KTO", 20), dt("@G_DATA_C"), dt("@G_DATA_PO")})
{
}

} // namespace varid
