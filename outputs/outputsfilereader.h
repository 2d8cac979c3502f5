#pragma once

#include "outputsconfig.h"
#include "strictjson.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The reading behind OutputsConfigReader: an outputs file's JSON, checked
// strictly. Each check returns false (or nothing) with *error naming the
// key path; the first mistake ends the reading. Warnings (a password other
// users can read) do not.
class OutputsFileReader final
{
public:
    // baseDir: where relative file names point; permissions: the file's, as
    // an int, or -1.
    OutputsFileReader(QString *error, QString baseDir, int permissions);

    std::optional<OutputsConfig> read(const QJsonObject &top);
    const QStringList &warnings() const { return m_warnings; }

private:
    using Need = StrictJson::Fields::Need;
    static constexpr int MaxRepeatSeconds = 3600;

    std::optional<OutputConfig> readOutput(const QJsonObject &o, const QString &path);
    bool readHttp(const QJsonObject &o, const QString &path, OutputConfig *out);
    bool readMqtt(const QJsonObject &o, const QString &path, OutputConfig *out);
    bool readPassword(const QJsonObject &o, const QString &path, const QString &way, OutputConfig *out);
    bool readCaFile(const QJsonObject &o, const QString &path, OutputConfig *out);

    // outputsfiletsl.cpp
    static QStringList tslKeys();
    bool readTsl(const QJsonObject &o, const QString &path, OutputConfig *out);
    bool readTslDisplay(const QJsonObject &d, const QString &path, const TslConfig &tsl, TslDisplay *display);
    bool readTslTally(const QJsonObject &d, const QString &path, const TslConfig &tsl, TslDisplay *display);
    bool readTslText(const QJsonObject &d, const QString &path, const QString &key, const TslConfig &tsl,
                     QString *text);

    // outputsfileinputs.cpp
    bool readInputs(const QJsonObject &top, OutputsConfig *config);
    std::optional<InputConfig> readInput(const QJsonObject &o, const QString &path);
    bool readAllow(const QJsonObject &o, const QString &path, InputConfig *in);

    // outputsfilerules.cpp
    bool readRules(const QJsonObject &o, const QString &path, OutputConfig *out);
    bool readRule(const QJsonObject &r, const QString &path, const OutputConfig &out, OutputRule *rule);
    // A URL, placeholders filled with sample values, must be a whole http(s) URL.
    bool checkUrl(const QString &url, const EventInfo *event, const QString &where);

    QString absolute(const QString &file) const;

    StrictJson::Fields m_fields;
    QString m_baseDir;
    int m_permissions;
    QStringList m_warnings;
};
