#include "webvocabulary.h"

#include "consolecommand.h"
#include "mastersettings.h"
#include "modulesetuprecord.h"
#include "notification.h"
#include "pagetexts.h"
#include "protocol.h"
#include "setupfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct Lamp
{
    NotificationKind kind;
    const char *label;
};

constexpr Lamp Lamps[] = {
    {NotificationKind::OnAir1, "On Air 1"},
    {NotificationKind::OnAir2, "On Air 2"},
    {NotificationKind::CrmMute, "CRM mute"},
    {NotificationKind::StudioMute, "Studio mute"},
};

} // namespace

namespace WebVocabulary {

QByteArray json(bool signInNeeded, const QString &language)
{
    QJsonArray options;
    for (int n = 1; n <= ModuleSetupRecord::OptionCount; ++n) {
        options.append(QJsonObject{
            {QStringLiteral("option"), n},
            {QStringLiteral("key"), SetupFile::optionKey(n)},
            {QStringLiteral("label"), PageTexts::label(language, "CKavrelModule", ModuleSetupRecord::label(n))},
            {QStringLiteral("type2"), ModuleSetupRecord::isShown(n, 2)}});
    }
    QJsonArray master;
    for (const MasterSetting &setting : MasterSettings::Table)
        master.append(QJsonObject{{QStringLiteral("byte"), setting.byte},
                                  {QStringLiteral("key"), QLatin1String(setting.key)},
                                  {QStringLiteral("label"), PageTexts::label(language, "MainWindow", setting.label)}});
    QJsonArray lamps;
    for (const Lamp &lamp : Lamps)
        lamps.append(QJsonObject{{QStringLiteral("key"), QLatin1String(Notifications::info(lamp.kind).event)},
                                 {QStringLiteral("label"), PageTexts::label(language, "PageTexts", lamp.label)}});
    QJsonObject commands;
    for (const CommandInfo &info : CommandTable::table())
        commands.insert(QLatin1String(info.name), CommandTable::roleName(info.role));

    return QJsonDocument(
               QJsonObject{
                   {QStringLiteral("modules"), Protocol::ModuleCount},
                   {QStringLiteral("options"), options},
                   {QStringLiteral("master"), master},
                   {QStringLiteral("lamps"), lamps},
                   {QStringLiteral("commands"), commands},
                   {QStringLiteral("emptyPlace"), PageTexts::label(language, "PageTexts", "No module in this place")},
                   {QStringLiteral("signIn"), signInNeeded},
                   {QStringLiteral("language"), language},
                   {QStringLiteral("texts"), PageTexts::translated(language)},
               })
        .toJson(QJsonDocument::Compact);
}

} // namespace WebVocabulary
