// Comparing a file with a console: only differences, both values, and
// places of another module type marked and never among those written.

#include "samplesetup.h"
#include "setupcomparison.h"

#include <QTest>

class TestSetupComparison final : public QObject
{
    Q_OBJECT

private slots:
    void compare_data();
    void compare();
};

void TestSetupComparison::compare_data()
{
    QTest::addColumn<SetupFile>("console");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<int>>("toWrite");
    QTest::addColumn<QList<int>>("typeDiffers");

    const SetupFile file = sampleSetup();
    QTest::newRow("same") << file << QStringList() << QList<int>() << QList<int>();

    SetupFile s = file;
    s.modules[2][13] = 0x00;  // module 3, dj_mic: 3 in the file
    s.modules[2][0] = 0x01;   // timer_enabled_by_line_a: 0xF3 in the file
    s.master[SetupFile::Unnamed] = 0x01;
    QTest::newRow("options and the unnamed master byte")
        << s
        << QStringList{QStringLiteral("module 3: timer_enabled_by_line_a: file 243, console 1"),
                       QStringLiteral("module 3: dj_mic: file 3, console 0"),
                       QStringLiteral("master: unnamed_byte_4: file 0, console 1")}
        << QList<int>{3} << QList<int>();

    s = file;
    s.types[6] = 1;          // module 7: type 2 in the file
    s.modules[6].fill(0x01); // its options are another module's: not compared
    s.modules[7][28] = 0x00; // module 8 differs as usual
    QTest::newRow("another module type")
        << s
        << QStringList{QStringLiteral("module 7: type: file 2, console 1 (not written)"),
                       QStringLiteral("module 8: switch_start: file 127, console 0")}
        << QList<int>{8} << QList<int>{7};

    s = file;
    s.types[3] = 1;          // module 4 is empty in the file
    QTest::newRow("a module where the file has none")
        << s << QStringList{QStringLiteral("module 4: type: file 0, console 1 (not written)")} << QList<int>() << QList<int>{4};

    s = file;
    s.modules[3].fill(0x01); // empty in both: whatever bytes, nothing to compare
    s.idText = "Studio C";   // shown, never counted
    QTest::newRow("empty places and the id") << s << QStringList() << QList<int>() << QList<int>();
}

void TestSetupComparison::compare()
{
    QFETCH(SetupFile, console);
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, toWrite);
    QFETCH(QList<int>, typeDiffers);

    const SetupComparison c = SetupComparison::compare(sampleSetup(), console);
    QCOMPARE(c.lines(), lines);
    QCOMPARE(c.modulesToWrite(), toWrite);
    QCOMPARE(c.typeDiffers(), typeDiffers);
    QCOMPARE(c.isEmpty(), lines.isEmpty());
    QCOMPARE(c.idDiffers(), console.idText != sampleSetup().idText);
}

QTEST_GUILESS_MAIN(TestSetupComparison)
#include "tst_setupcomparison.moc"
