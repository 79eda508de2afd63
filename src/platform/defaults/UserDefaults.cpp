/*
 * Holds the settings as a map from key to text, filled from the INI file once and guarded by a
 * shared mutex. The typed getters parse that text under a shared lock. The setters turn values
 * into text and pass them to store, which updates the map and writes the file under the exclusive
 * lock, then signals outside it.
 */
#include "platform/defaults/UserDefaults.h"

#include "platform/json/Numbers.h"

#include <QSettings>
#include <QStandardPaths>

#include <mutex>

namespace ridgeloom {

UserDefaults::UserDefaults(QString filePath) : filePath_(std::move(filePath))
{
    QSettings settings(filePath_, QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        const QVariant value = settings.value(key);
        // Only plain texts are ours; anything else in the file (lists, typed variants) is left alone.
        if (value.typeId() == QMetaType::QString)
            values_.emplace(key, value.toString());
    }
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Ridgeloom/Ridgeloom.conf");
}

UserDefaults& UserDefaults::shared()
{
    // A function-local static: made on the first call, and the language makes that first
    // construction safe across threads.
    static UserDefaults instance(defaultFilePath());
    return instance;
}

bool UserDefaults::contains(const QString& key) const
{
    std::shared_lock lock(mutex_);
    return values_.find(key) != values_.end();
}

QString UserDefaults::stringValue(const QString& key, const QString& defaultValue) const
{
    std::shared_lock lock(mutex_);
    const auto it = values_.find(key);
    return it == values_.end() ? defaultValue : it->second;
}

bool UserDefaults::boolValue(const QString& key, bool defaultValue) const
{
    std::shared_lock lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end())
        return defaultValue;
    // The match is exact and case-sensitive, so "TRUE" or "yes" gives defaultValue.
    if (it->second == QLatin1String("true") || it->second == QLatin1String("1"))
        return true;
    if (it->second == QLatin1String("false") || it->second == QLatin1String("0"))
        return false;
    return defaultValue;
}

double UserDefaults::doubleValue(const QString& key, double defaultValue) const
{
    QString text;
    {
        std::shared_lock lock(mutex_);
        const auto it = values_.find(key);
        if (it == values_.end())
            return defaultValue;
        // The text is copied and the lock released before parsing, so no lock is held while the
        // number is read.
        text = it->second;
    }
    const QByteArray utf8 = text.toUtf8();
    return numbers::parseFiniteDoubleTrimmed(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())))
        .value_or(defaultValue);
}

void UserDefaults::setString(const QString& key, const QString& value)
{
    store(key, value);
}

void UserDefaults::setBool(const QString& key, bool value)
{
    store(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

bool UserDefaults::setDouble(const QString& key, double value)
{
    const std::optional<std::string> text = numbers::formatDouble(value);
    // formatDouble gave nothing: the map and the file stay untouched and nothing is signalled.
    if (!text)
        return false;
    store(key, QString::fromStdString(*text));
    return true;
}

void UserDefaults::store(const QString& key, const QString& text)
{
    if (key.isEmpty())
        return;
    bool differs = false;
    {
        std::unique_lock lock(mutex_);
        // try_emplace inserts only when the key is absent. For a present key, the old text is
        // compared before it is overwritten: storing "true" over "true" still rewrites the file
        // but signals nothing.
        const auto [it, added] = values_.try_emplace(key, text);
        differs = added || it->second != text;
        it->second = text;
        // The file is written inside the exclusive lock, so two writers in this process never
        // interleave their file writes; sync flushes before the method returns.
        QSettings settings(filePath_, QSettings::IniFormat);
        settings.setValue(key, text);
        settings.sync();
    }
    // Signalled after the lock is released, so a directly connected receiver can read settings
    // without blocking on the mutex this thread still holds.
    if (differs)
        emit changed(key);
}

void UserDefaults::remove(const QString& key)
{
    // QSettings reads an empty key as "everything"; a setting never has one.
    if (key.isEmpty())
        return;
    bool present = false;
    {
        std::unique_lock lock(mutex_);
        // The file is told to remove the key even when the map lacks it; only a present key is
        // signalled.
        present = values_.erase(key) != 0;
        QSettings settings(filePath_, QSettings::IniFormat);
        settings.remove(key);
        settings.sync();
    }
    if (present)
        emit changed(key);
}

} // namespace ridgeloom
