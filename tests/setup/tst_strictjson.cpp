// Strict JSON reading: the size cap, and every refusal naming its place.

#include "strictjson.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestStrictJson final : public QObject
{
    Q_OBJECT

private slots:
    void sizeCap();
    void unreadableFile();
    void parseObject_data();
    void parseObject();
    void unknownKeyNamesItsPath();
};

void TestStrictJson::sizeCap()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, ' '));
    file.close();

    QString error;
    const auto fits = StrictJson::readFile(path, 100, &error);
    QVERIFY2(fits, qPrintable(error));
    QCOMPARE(fits->size(), 100);

    QVERIFY(!StrictJson::readFile(path, 99, &error));
    QCOMPARE(error, path + QStringLiteral(": larger than 99 bytes"));
}

void TestStrictJson::unreadableFile()
{
    QString error;
    QVERIFY(!StrictJson::readFile(QStringLiteral("/nonexistent/setup.json"), 100, &error));
    QVERIFY2(error.startsWith(QLatin1String("/nonexistent/setup.json: ")), qPrintable(error));
}

void TestStrictJson::parseObject_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::newRow("object") << QByteArray("{\"a\": 1, \"b\": {\"a\": 2}}") << QString();
    QTest::newRow("same key in sibling objects") << QByteArray("{\"x\": [{\"a\": 1}, {\"a\": 2}]}") << QString();
    QTest::newRow("key text inside a value") << QByteArray("{\"a\": \"\\\"a\\\": 1\", \"b\": \"a\"}") << QString();
    QTest::newRow("syntax error on line 2")
        << QByteArray("{\"a\": 1,\n  \"b\": }") << QStringLiteral("line 2, column ");
    QTest::newRow("not an object") << QByteArray("[1, 2]") << QStringLiteral("the file holds no JSON object");
    QTest::newRow("repeated key") << QByteArray("{\"a\": 1,\n \"a\": 2}")
                                  << QStringLiteral("line 2, column 2: key \"a\" repeated");
    QTest::newRow("repeated key in a nested object")
        << QByteArray("{\"m\": {\"k\": 1, \"j\": [1, {}], \"k\": 3}}") << QStringLiteral("line 1, column 30: key \"k\" repeated");
    QTest::newRow("repeated key written with an escape")
        << QByteArray("{\"ab\": 1, \"a\\u0062\": 2}") << QStringLiteral("line 1, column 11: key \"ab\" repeated");
}

void TestStrictJson::parseObject()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QString why;
    const auto object = StrictJson::parseObject(text, &why);
    if (error.isEmpty()) {
        QVERIFY2(object, qPrintable(why));
        return;
    }
    QVERIFY(!object);
    QVERIFY2(why.startsWith(error), qPrintable(why));
}

void TestStrictJson::unknownKeyNamesItsPath()
{
    const QJsonObject o{{QStringLiteral("port"), 1}, {QStringLiteral("prot"), 2}};
    QString error;
    QVERIFY(StrictJson::onlyKnownKeys(o, {QStringLiteral("port"), QStringLiteral("prot")}, QString(), &error));
    QVERIFY(!StrictJson::onlyKnownKeys(o, {QStringLiteral("port")}, QStringLiteral("outputs[2]"), &error));
    QCOMPARE(error, QStringLiteral("outputs[2].prot: unknown key"));
}

QTEST_GUILESS_MAIN(TestStrictJson)
#include "tst_strictjson.moc"
