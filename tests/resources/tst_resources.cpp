// The compiled-in pictures: present under the paths the forms use, at the
// sizes the layout was made for, lamp states that differ only in colour, and
// the same pictures the artwork generator draws today.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

class TestResources final : public QObject
{
    Q_OBJECT

private slots:
    void pictureResolves_data();
    void pictureResolves();
    void replacedMakerLogoIsGone();
    void lampStatesShareOneDrawing_data();
    void lampStatesShareOneDrawing();
    void lampPictureHasOneColour_data();
    void lampPictureHasOneColour();
    void makerMarkIsOneDarkColourOnClearGround();
    void generatorDrawsTheBundledPictures();
    void windowsIconIsTheWindowIcon();
};

namespace {

const QString kPrefix = QStringLiteral(":/resources/png/");
const char *const kLamps[] = {"onair1", "onair2", "crmmute", "studiomute"};

// Neither on (red) nor off (black): a grey with about the same contrast to
// the black picture as to the brushed metal behind the lamps.
constexpr QRgb kUnknownGrey = qRgb(100, 100, 100);

QImage load(const QString &name)
{
    return QImage(kPrefix + name).convertToFormat(QImage::Format_ARGB32);
}

// Empty when every visible pixel has exactly colour, else the first pixel
// that breaks the rule.
QString offColourPixel(const QImage &img, QRgb colour)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) > 0 && (px & 0x00ffffffu) != (colour & 0x00ffffffu))
                return QStringLiteral("pixel (%1,%2) is #%3")
                        .arg(x)
                        .arg(y)
                        .arg(px, 8, 16, QLatin1Char('0'));
        }
    return {};
}

// Empty when a and b match pixel for pixel, else where they first differ.
QString firstDifference(const QImage &a, const QImage &b, bool alphaOnly)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    const QRgb mask = alphaOnly ? 0xff000000u : 0xffffffffu;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & mask) != (b.pixel(x, y) & mask))
                return QStringLiteral("differs at (%1,%2)").arg(x).arg(y);
    return {};
}

} // namespace

void TestResources::pictureResolves_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("clearCorners");

    const QSize lamp(440, 280);
    for (const char *stem : kLamps)
        for (const char *state : {"_inactive", "_active", "_unknown"}) {
            const QString name = QLatin1String(stem) + QLatin1String(state) + QLatin1String(".png");
            QTest::newRow(qPrintable(name)) << name << lamp << true << false;
        }
    QTest::newRow("Settings1.png") << "Settings1.png" << QSize(256, 256) << true << false;
    QTest::newRow("kavrelmark.png") << "kavrelmark.png" << QSize(759, 472) << true << true;
    QTest::newRow("KavrelBackgroundEmpty.png")
            << "KavrelBackgroundEmpty.png" << QSize(1024, 580) << false << false;
    QTest::newRow("Kavrellogoklein..png")
            << "Kavrellogoklein..png" << QSize(1552, 298) << true << true;
}

void TestResources::pictureResolves()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QFETCH(bool, clearCorners);

    QVERIFY(QFile::exists(kPrefix + name));
    const QImage img(kPrefix + name);
    QVERIFY2(!img.isNull(), "does not decode");
    QCOMPARE(img.size(), size);
    QCOMPARE(img.hasAlphaChannel(), alpha);
    // Logos on a transparent ground show through in their corners; the
    // lamps' frames and the icon's tile are drawn to the edge.
    if (clearCorners) {
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(img.pixel(img.width() - 1, img.height() - 1)), 0);
    }
}

// The maker's logo box shows Kavrel's own mark now; the old picture must not
// linger in the bundle where a form could still name it.
void TestResources::replacedMakerLogoIsGone()
{
    QVERIFY(!QFile::exists(kPrefix + QStringLiteral("ztgreen.png")));
    QVERIFY(QImage(kPrefix + QStringLiteral("ztgreen.png")).isNull());
}

void TestResources::lampStatesShareOneDrawing_data()
{
    QTest::addColumn<QString>("stem");
    for (const char *stem : kLamps)
        QTest::newRow(stem) << QString::fromLatin1(stem);
}

// Switching a lamp's state swaps its picture; the drawing must not move or
// change shape, only its colour.
void TestResources::lampStatesShareOneDrawing()
{
    QFETCH(QString, stem);
    const QImage active = load(stem + QStringLiteral("_active.png"));
    const QImage inactive = load(stem + QStringLiteral("_inactive.png"));
    const QImage unknown = load(stem + QStringLiteral("_unknown.png"));

    const QString offVsOn = firstDifference(inactive, active, true);
    QVERIFY2(offVsOn.isEmpty(), qPrintable(QStringLiteral("inactive/active alpha ") + offVsOn));
    // Unknown is the same drawing above its tag along the lower edge (the
    // tag and its clear margin start at y = 190).
    const QRect aboveTag(0, 0, active.width(), 188);
    const QString unknownVsOn = firstDifference(unknown.copy(aboveTag), active.copy(aboveTag), true);
    QVERIFY2(unknownVsOn.isEmpty(),
             qPrintable(QStringLiteral("unknown/active alpha ") + unknownVsOn));
    // The tag: a solid body, told from off by shape. Its words are cut out
    // by the window at run time, in its language: none in the picture.
    int solid = 0, cut = 0, differs = 0;
    for (int y = 212; y < 268; ++y)
        for (int x = 110; x < 330; ++x) {
            const int a = qAlpha(unknown.pixel(x, y));
            solid += a == 255;
            cut += a == 0;
            differs += a != qAlpha(active.pixel(x, y));
        }
    QVERIFY2(solid == 220 * 56 && cut == 0 && differs > 4000,
             qPrintable(QStringLiteral("tag: %1 solid, %2 cut, %3 unlike off").arg(solid).arg(cut).arg(differs)));

    // The frame runs solid along all four edges...
    const int w = active.width(), h = active.height();
    for (const QPoint p : {QPoint(w / 2, 6), QPoint(w / 2, h - 7), QPoint(6, h / 2),
                           QPoint(w - 7, h / 2)})
        QCOMPARE(qAlpha(active.pixel(p)), 255);
    // ...with clear ground just inside it, where the label's background shows.
    for (const QPoint p : {QPoint(34, 34), QPoint(w / 2, 34), QPoint(w - 35, 34),
                           QPoint(34, h - 35), QPoint(w / 2, h - 35), QPoint(w - 35, h - 35)})
        QCOMPARE(qAlpha(active.pixel(p)), 0);

    // And there is a caption inside the frame.
    int inked = 0;
    for (int y = 60; y < h - 60; ++y)
        for (int x = 60; x < w - 60; ++x)
            inked += qAlpha(active.pixel(x, y)) == 255;
    QVERIFY2(inked > 2000, qPrintable(QStringLiteral("only %1 pixels inside").arg(inked)));
}

void TestResources::lampPictureHasOneColour_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRgb>("colour");
    for (const char *stem : kLamps) {
        const QString s = QString::fromLatin1(stem);
        QTest::newRow(qPrintable(s + QStringLiteral("_active is red")))
                << s + QStringLiteral("_active.png") << qRgb(255, 0, 0);
        QTest::newRow(qPrintable(s + QStringLiteral("_inactive is black")))
                << s + QStringLiteral("_inactive.png") << qRgb(0, 0, 0);
        QTest::newRow(qPrintable(s + QStringLiteral("_unknown is grey")))
                << s + QStringLiteral("_unknown.png") << kUnknownGrey;
    }
}

void TestResources::lampPictureHasOneColour()
{
    QFETCH(QString, name);
    QFETCH(QRgb, colour);
    const QImage img = load(name);
    QVERIFY(!img.isNull());
    const QString fault = offColourPixel(img, colour);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// One dark colour on a transparent ground, so that it sits on whatever the
// logo box's background is and stays a single flat shape when scaled down.
void TestResources::makerMarkIsOneDarkColourOnClearGround()
{
    const QImage mark = load(QStringLiteral("kavrelmark.png"));
    QCOMPARE(mark.size(), QSize(759, 472));

    // Nothing touches the edge: the whole border is clear ground.
    for (int x = 0; x < mark.width(); ++x) {
        QCOMPARE(qAlpha(mark.pixel(x, 0)), 0);
        QCOMPARE(qAlpha(mark.pixel(x, mark.height() - 1)), 0);
    }
    for (int y = 0; y < mark.height(); ++y) {
        QCOMPARE(qAlpha(mark.pixel(0, y)), 0);
        QCOMPARE(qAlpha(mark.pixel(mark.width() - 1, y)), 0);
    }

    QSet<QRgb> colours;
    qint64 solid = 0, clear = 0;
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x) {
            const QRgb px = mark.pixel(x, y);
            if (qAlpha(px) > 0)
                colours.insert(px & 0x00ffffffu);
            solid += qAlpha(px) == 255;
            clear += qAlpha(px) == 0;
        }
    QCOMPARE(colours.size(), 1);
    const QRgb colour = *colours.cbegin();
    QVERIFY2(qGray(colour) < 80,
             qPrintable(QStringLiteral("#%1 is not dark").arg(colour, 6, 16, QLatin1Char('0'))));
    // Enough ink to read at the label's 121 x 71, and mostly open ground.
    const qint64 area = qint64(mark.width()) * mark.height();
    QVERIFY2(solid > area / 10, qPrintable(QStringLiteral("%1 solid pixels").arg(solid)));
    QVERIFY2(clear > area / 2, qPrintable(QStringLiteral("%1 clear pixels").arg(clear)));
}

// The pictures are committed, the generator only runs on request: a change
// to the drawing code without a redraw, a drawn picture missing from the
// bundle or a bundled one nothing draws any more shows up here.
void TestResources::generatorDrawsTheBundledPictures()
{
#ifndef KAVREL_ARTWORK_PROGRAM
    QSKIP("the artwork generator is not part of this build");
#else
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess generator;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    generator.setProcessEnvironment(env);
    generator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    generator.start(QStringLiteral(KAVREL_ARTWORK_PROGRAM), {out.path()});
    QVERIFY2(generator.waitForFinished(30000), "the generator did not finish");
    QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(generator.exitCode(), 0);

    const QDir drawn(out.filePath(QStringLiteral("png")));
    const QStringList drawnNames = drawn.entryList(QDir::Files, QDir::Name);
    const QStringList bundledNames = QDir(kPrefix).entryList(QDir::Files, QDir::Name);
    QCOMPARE(bundledNames, drawnNames);

    for (const QString &name : drawnNames) {
        const QImage fresh =
                QImage(drawn.filePath(name)).convertToFormat(QImage::Format_ARGB32);
        const QString diff = firstDifference(load(name), fresh, false);
        QVERIFY2(diff.isEmpty(), qPrintable(name + QLatin1Char(' ') + diff
                                            + QStringLiteral("; redraw the artwork")));
    }
#endif
}

// The shell shows the executable's icon; it must be the very picture the
// window uses.
void TestResources::windowsIconIsTheWindowIcon()
{
    QFile ico(QStringLiteral(KAVREL_ICO_PATH));
    QVERIFY(ico.open(QIODevice::ReadOnly));
    const QByteArray data = ico.readAll();
    QVERIFY(data.size() > 22);
    const auto *d = reinterpret_cast<const uchar *>(data.constData());
    QCOMPARE(qFromLittleEndian<quint16>(d + 2), quint16(1)); // an icon, not a cursor
    QCOMPARE(qFromLittleEndian<quint16>(d + 4), quint16(1)); // one image
    QCOMPARE(int(d[6]), 0);                                  // 0 means 256 wide
    QCOMPARE(int(d[7]), 0);                                  // and 256 high
    QCOMPARE(qFromLittleEndian<quint16>(d + 12), quint16(32));
    const quint32 size = qFromLittleEndian<quint32>(d + 14);
    const quint32 offset = qFromLittleEndian<quint32>(d + 18);
    QVERIFY(quint64(offset) + size <= quint64(data.size()));

    QFile png(kPrefix + QStringLiteral("Settings1.png"));
    QVERIFY(png.open(QIODevice::ReadOnly));
    QVERIFY2(data.mid(offset, size) == png.readAll(),
             "the Windows icon is not the window icon; redraw the artwork");
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
