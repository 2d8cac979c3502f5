// The simulator's plain parts, alone: what the process tests cannot steer,
// such as where standard input's reads happen to end.

#include "linesplitter.h"

#include <QTest>

class TestSimParts final : public QObject
{
    Q_OBJECT

private slots:
    void linesSplit_data();
    void linesSplit();
};

using Chunks = QList<QByteArray>;

void TestSimParts::linesSplit_data()
{
    QTest::addColumn<Chunks>("chunks");
    // Lines out, in order: long ones by their length, one too long as "!"
    // and the length kept of it, and finish()'s line at the end as "end: ...".
    QTest::addColumn<QStringList>("lines");

    const QByteArray limit(CLineSplitter::MaxLength, 'a');
    QTest::newRow("lines in one read") << Chunks{"one\ntwo\n\nthree"} << QStringList{"one", "two", "", "end: three"};
    QTest::newRow("a line over three reads") << Chunks{"on", "e", "\ntwo\n"} << QStringList{"one", "two"};
    QTest::newRow("newline alone in the next read") << Chunks{"one", "\n"} << QStringList{"one"};
    QTest::newRow("exactly the limit") << Chunks{limit + "\nnext\n"} << QStringList{"4096", "next"};
    QTest::newRow("the limit, then one more byte in the next read")
        << Chunks{limit, "b", "bbb\nnext\n"} << QStringList{"!4096", "next"};
    QTest::newRow("too long, told once, before its newline arrives")
        << Chunks{limit + "b", QByteArray(100000, 'b')} << QStringList{"!4096"};
    QTest::newRow("too long without a newline at the end") << Chunks{limit + "b"} << QStringList{"!4096"};
    QTest::newRow("a newline in the skipped part ends it") << Chunks{limit + "bb\nrun\n"} << QStringList{"!4096", "run"};
}

void TestSimParts::linesSplit()
{
    QFETCH(Chunks, chunks);
    QFETCH(QStringList, lines);

    CLineSplitter splitter;
    QStringList out;
    for (const QByteArray &chunk : chunks) {
        for (const CLineSplitter::Line &line : splitter.feed(chunk.constData(), chunk.size())) {
            if (line.tooLong)
                out << QStringLiteral("!%1").arg(line.text.size());
            else if (line.text.size() > 100)
                out << QString::number(line.text.size());
            else
                out << QString::fromLatin1(line.text);
        }
    }
    if (const auto last = splitter.finish())
        out << QStringLiteral("end: ") + QString::fromLatin1(*last);
    QCOMPARE(out, lines);
}

QTEST_GUILESS_MAIN(TestSimParts)
#include "tst_simparts.moc"
