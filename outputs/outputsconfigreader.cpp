// Reading an outputs file: the file, its top level and each output's own
// keys. The rules are read in outputsfilerules.cpp.

#include "outputsfilereader.h"

#include "safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

using StrictJson::keyPath;

namespace {
// Password files hold a line; CA files a bundle of certificates.
constexpr qint64 MaxPasswordFileBytes = 64 * 1024;
constexpr qint64 MaxCaFileBytes = 4 * 1024 * 1024;
} // namespace

// error goes to m_fields for reporting mistakes; baseDir resolves relative file paths; permissions
// is -1 when unknown.
OutputsFileReader::OutputsFileReader(QString *error, QString baseDir, int permissions)
    : m_fields(error), m_baseDir(std::move(baseDir)), m_permissions(permissions)
{
}

// Checks in order: unknown top-level keys, the name, the outputs list, each output, then the
// inputs; the first mistake ends the read with nullopt.
std::optional<OutputsConfig> OutputsFileReader::read(const QJsonObject &top)
{
    OutputsConfig config;
    if (!m_fields.onlyKnownKeys(top, {QStringLiteral("name"), QStringLiteral("outputs"), QStringLiteral("inputs")},
                                QString()))
        return std::nullopt;
    // The host-derived name is the default, and an explicit "name" replaces it; either one must
    // pass isValidName.
    config.name = OutputsConfig::defaultName();
    if (!m_fields.text(top, QString(), QStringLiteral("name"), Need::Optional, &config.name))
        return std::nullopt;
    if (!OutputsConfig::isValidName(config.name)) {
        m_fields.fail(QStringLiteral("name"),
                      QStringLiteral("%1 is not a name (1 to 64 letters, digits, \".\", \"_\" or \"-\", starting "
                                     "with a letter or digit)").arg(StrictJson::shown(config.name)));
        return std::nullopt;
    }
    // Checked before list so an absent key gets its own message; an empty list is accepted and
    // means no outputs.
    if (!top.contains(QLatin1String("outputs"))) {
        m_fields.fail(QStringLiteral("outputs"), QStringLiteral("missing (a list of outputs, may be empty)"));
        return std::nullopt;
    }
    QJsonArray list;
    if (!m_fields.list(top, QString(), QStringLiteral("outputs"), Need::Required, &list))
        return std::nullopt;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString path = QStringLiteral("outputs[%1]").arg(i);
        // Each entry must be an object; its path, such as outputs[2], prefixes every mistake found
        // inside it.
        if (!list.at(i).isObject()) {
            m_fields.fail(path, QStringLiteral("%1 is not an object").arg(StrictJson::shown(list.at(i))));
            return std::nullopt;
        }
        std::optional<OutputConfig> output = readOutput(list.at(i).toObject(), path);
        if (!output)
            return std::nullopt;
        config.outputs.append(*output);
    }
    if (!readInputs(top, &config))
        return std::nullopt;
    return config;
}

std::optional<OutputConfig> OutputsFileReader::readOutput(const QJsonObject &o, const QString &path)
{
    // The order of this list must follow OutputConfig::Type, since the index found below is cast
    // to the enum: "osc" at index 1 becomes Type::Osc.
    static const QStringList types{QStringLiteral("udp"), QStringLiteral("osc"), QStringLiteral("http"),
                                   QStringLiteral("mqtt"), QStringLiteral("tsl")};
    // Presence is tested first so the message can list every type.
    if (!o.contains(QLatin1String("type"))) {
        m_fields.fail(keyPath(path, QStringLiteral("type")), QStringLiteral("missing (udp, osc, http, mqtt or tsl)"));
        return std::nullopt;
    }
    QString type;
    if (!m_fields.oneOf(o, path, QStringLiteral("type"), Need::Required, types, &type))
        return std::nullopt;
    const qsizetype typeIndex = types.indexOf(type);

    OutputConfig out;
    out.type = OutputConfig::Type(typeIndex);
    // A tsl output's displays say which events it follows: it has no rules.
    QStringList keys{QStringLiteral("type")};
    // The allowed keys depend on the type, so a key of another type, such as url on a udp output,
    // is rejected as unknown.
    if (out.type != OutputConfig::Type::Tsl)
        keys << QStringLiteral("rules");
    switch (out.type) {
    case OutputConfig::Type::Udp:
        keys << QStringLiteral("host") << QStringLiteral("port");
        break;
    case OutputConfig::Type::Osc:
        keys << QStringLiteral("host") << QStringLiteral("port") << QStringLiteral("repeat_s");
        break;
    case OutputConfig::Type::Http:
        keys << QStringLiteral("url") << QStringLiteral("method") << QStringLiteral("ca_file");
        break;
    case OutputConfig::Type::Mqtt:
        keys << QStringLiteral("host") << QStringLiteral("port") << QStringLiteral("tls")
             << QStringLiteral("ca_file") << QStringLiteral("username") << QStringLiteral("password")
             << QStringLiteral("password_file") << QStringLiteral("password_env") << QStringLiteral("qos")
             << QStringLiteral("topic_prefix") << QStringLiteral("commands") << QStringLiteral("homeassistant")
             << QStringLiteral("discovery_prefix");
        break;
    case OutputConfig::Type::Tsl:
        keys << tslKeys();
        break;
    }
    // This runs before any value is read, so a stray key fails even when everything else is valid.
    if (!m_fields.onlyKnownKeys(o, keys, path))
        return std::nullopt;

    switch (out.type) {
    case OutputConfig::Type::Udp:
    case OutputConfig::Type::Osc:
        if (!m_fields.text(o, path, QStringLiteral("host"), Need::Required, &out.host)
            || !m_fields.port(o, path, QStringLiteral("port"), Need::Required, &out.port))
            return std::nullopt;
        if (out.type == OutputConfig::Type::Osc) {
            qint64 repeat = 0;
            // repeat_s is optional; when it is left out, repeat stays 0 and the output never
            // repeats.
            if (!m_fields.wholeNumber(o, path, QStringLiteral("repeat_s"), Need::Optional, 1, MaxRepeatSeconds, &repeat,
                                      QStringLiteral("a number of seconds from 1 to %1").arg(MaxRepeatSeconds)))
                return std::nullopt;
            out.repeatSeconds = int(repeat);
        }
        break;
    case OutputConfig::Type::Http:
        if (!readHttp(o, path, &out))
            return std::nullopt;
        break;
    case OutputConfig::Type::Mqtt:
        if (!readMqtt(o, path, &out))
            return std::nullopt;
        break;
    case OutputConfig::Type::Tsl:
        // A tsl output returns here and never reaches readRules.
        return readTsl(o, path, &out) ? std::optional(out) : std::nullopt;
    }
    if (!readRules(o, path, &out))
        return std::nullopt;
    return out;
}

bool OutputsFileReader::readHttp(const QJsonObject &o, const QString &path, OutputConfig *out)
{
    // POST is the default when "method" is absent.
    QString method = QStringLiteral("POST");
    if (!m_fields.text(o, path, QStringLiteral("url"), Need::Required, &out->url)
        || !m_fields.oneOf(o, path, QStringLiteral("method"), Need::Optional,
                           {QStringLiteral("POST"), QStringLiteral("GET")}, &method))
        return false;
    out->get = method == QLatin1String("GET");
    if (!checkUrl(out->url, nullptr, keyPath(path, QStringLiteral("url"))))
        return false;
    // Placeholders are expanded only for GET, so a brace in a POST URL is refused.
    if (!out->get && out->url.contains(QLatin1Char('{')))
        return m_fields.fail(keyPath(path, QStringLiteral("url")), QStringLiteral("placeholders only with \"method\": \"GET\""));
    return readCaFile(o, path, out);
}

bool OutputsFileReader::readMqtt(const QJsonObject &o, const QString &path, OutputConfig *out)
{
    if (!m_fields.text(o, path, QStringLiteral("host"), Need::Required, &out->host)
        || !m_fields.flag(o, path, QStringLiteral("tls"), Need::Optional, &out->tls))
        return false;
    // tls is read first because it picks the default port, 8883 with TLS and 1883 without; an
    // explicit port overrides either.
    out->port = out->tls ? 8883 : 1883;
    if (!m_fields.port(o, path, QStringLiteral("port"), Need::Optional, &out->port) || !readCaFile(o, path, out))
        return false;
    if (!out->caFile.isEmpty() && !out->tls)
        return m_fields.fail(keyPath(path, QStringLiteral("ca_file")), QStringLiteral("only with \"tls\": true"));
    if (!m_fields.text(o, path, QStringLiteral("username"), Need::Optional, &out->username))
        return false;

    const QStringList ways{QStringLiteral("password"), QStringLiteral("password_file"), QStringLiteral("password_env")};
    QStringList given;
    // given follows the order of ways, so with password and password_env both present the mistake
    // is reported at password_env.
    for (const QString &way : ways)
        if (o.contains(way))
            given << way;
    if (given.size() > 1)
        return m_fields.fail(keyPath(path, given.at(1)), QStringLiteral("give only one of password, password_file and password_env"));
    // A password needs a username, checked before the password source is read.
    if (!given.isEmpty() && out->username.isEmpty())
        return m_fields.fail(keyPath(path, given.first()), QStringLiteral("a password needs a \"username\""));
    if (!given.isEmpty() && !readPassword(o, path, given.first(), out))
        return false;

    // qos keeps its default of 1 when absent and must be 0, 1 or 2.
    qint64 qos = out->qos;
    if (!m_fields.wholeNumber(o, path, QStringLiteral("qos"), Need::Optional, 0, 2, &qos))
        return false;
    out->qos = int(qos);
    if (!m_fields.text(o, path, QStringLiteral("topic_prefix"), Need::Optional, &out->topicPrefix))
        return false;
    if (!m_fields.flag(o, path, QStringLiteral("commands"), Need::Optional, &out->commands)
        || !m_fields.flag(o, path, QStringLiteral("homeassistant"), Need::Optional, &out->homeAssistant)
        || !m_fields.text(o, path, QStringLiteral("discovery_prefix"), Need::Optional, &out->discoveryPrefix))
        return false;
    // Presence is tested, not the value, so even an empty discovery_prefix needs homeassistant.
    if (o.contains(QStringLiteral("discovery_prefix")) && !out->homeAssistant)
        return m_fields.fail(keyPath(path, QStringLiteral("discovery_prefix")),
                             QStringLiteral("only with \"homeassistant\": true"));
    // A prefix is one or more non-empty levels joined by "/" without "+", "#" or NUL:
    // "studio/desk" passes, while "/studio", "studio/" and "a//b" do not; an empty prefix skips
    // the test.
    static const QRegularExpression goodPrefix(QStringLiteral("^[^/+#\\x00]+(/[^/+#\\x00]+)*$"));
    for (const auto &[key, value] : {std::pair{QStringLiteral("topic_prefix"), out->topicPrefix},
                                     std::pair{QStringLiteral("discovery_prefix"), out->discoveryPrefix}}) {
        if (!value.isEmpty() && !goodPrefix.match(value).hasMatch())
            return m_fields.fail(keyPath(path, key),
                        QStringLiteral("%1 is not a topic prefix (topic levels joined by \"/\", without \"+\", \"#\" "
                                       "or an empty level)").arg(StrictJson::shown(value)));
    }
    return true;
}

bool OutputsFileReader::readPassword(const QJsonObject &o, const QString &path, const QString &way, OutputConfig *out)
{
    const QString where = keyPath(path, way);
    QString value;
    if (!m_fields.text(o, path, way, Need::Required, &value))
        return false;
    if (way == QLatin1String("password")) {
        out->password = value.toUtf8();
        // An inline password gives a warning, not a failure, when the outputs file's known
        // permissions let group or others read it.
        if (m_permissions >= 0 && (m_permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
            m_warnings << QStringLiteral("%1: the file holds a password and other users can read it "
                                         "(chmod 600 the file, or use password_file)").arg(where);
        return true;
    }
    if (way == QLatin1String("password_env")) {
        // An unset variable fails, while one set to an empty value is accepted and gives an empty
        // password.
        if (!qEnvironmentVariableIsSet(value.toLocal8Bit().constData()))
            return m_fields.fail(where, QStringLiteral("the environment variable %1 is not set").arg(value));
        out->password = qgetenv(value.toLocal8Bit().constData());
        return true;
    }
    // A relative path is resolved against the base directory, then read as a regular file of at
    // most 64 KiB.
    const QString file = absolute(value);
    QString why;
    const std::optional<QByteArray> bytes = SafeFile::readRegularFile(file, MaxPasswordFileBytes, &why);
    if (!bytes)
        return m_fields.fail(where, QStringLiteral("cannot read ") + why);
    // The first line; a file written with echo ends in a newline.
    out->password = bytes->split('\n').value(0);
    // Only the first line is used, and a CR before the newline is trimmed too, so a file holding
    // secret, CR, LF gives "secret".
    if (out->password.endsWith('\r'))
        out->password.chop(1);
    // After a successful read, the file's permissions can add a warning but never a failure.
    if (QFile::permissions(file) & QFileDevice::ReadOther)
        m_warnings << QStringLiteral("%1: other users can read %2 (chmod 600 it)").arg(where, file);
    return true;
}

bool OutputsFileReader::readCaFile(const QJsonObject &o, const QString &path, OutputConfig *out)
{
    QString file;
    if (!m_fields.text(o, path, QStringLiteral("ca_file"), Need::Optional, &file))
        return false;
    // An absent or empty ca_file means none; a given one is read here only to prove it is
    // readable, and just its absolute path is kept.
    if (file.isEmpty())
        return true;
    out->caFile = absolute(file);
    QString why;
    if (!SafeFile::readRegularFile(out->caFile, MaxCaFileBytes, &why))
        return m_fields.fail(keyPath(path, QStringLiteral("ca_file")), QStringLiteral("cannot read ") + why);
    return true;
}

QString OutputsFileReader::absolute(const QString &file) const
{
    // An absolute path comes back unchanged.
    return QDir(m_baseDir).absoluteFilePath(file);
}

namespace {

std::optional<OutputsConfig> parseIn(const QByteArray &text, QString *error, int permissions, const QString &baseDir)
{
    const std::optional<QJsonObject> top = StrictJson::parseObject(text, error);
    if (!top)
        return std::nullopt;
    OutputsFileReader reader(error, baseDir, permissions);
    std::optional<OutputsConfig> config = reader.read(*top);
    // Warnings are gathered in the reader and copied into the config only when the read succeeds.
    if (config)
        config->warnings = reader.warnings();
    return config;
}

} // namespace

namespace OutputsConfigReader {

std::optional<OutputsConfig> parse(const QByteArray &text, QString *error, int filePermissions)
{
    // Text with no file behind it resolves relative paths against the current directory.
    return parseIn(text, error, filePermissions, QDir::currentPath());
}

std::optional<OutputsConfig> readFile(const QString &path, QString *error)
{
    const std::optional<QByteArray> text = StrictJson::readFile(path, MaxFileBytes, error);
    if (!text)
        return std::nullopt;
    const QFileInfo info(path);
    QString why;
    // Relative paths in the file are taken from the file's own directory, and its permissions
    // drive the password warning.
    std::optional<OutputsConfig> config = parseIn(*text, &why, int(QFile::permissions(path)), info.absolutePath());
    // The error and each warning are prefixed with the file's path, so they say where they came
    // from.
    if (!config) {
        *error = path + QStringLiteral(": ") + why;
        return std::nullopt;
    }
    for (QString &warning : config->warnings)
        warning = path + QStringLiteral(": ") + warning;
    return config;
}

} // namespace OutputsConfigReader
