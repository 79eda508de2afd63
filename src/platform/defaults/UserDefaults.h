#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <shared_mutex>

namespace ridgeloom {

// The application's settings: flat keys with text, truth and number values, kept in an INI file under
// $XDG_CONFIG_HOME/Ridgeloom/. The file is read once when the object is made; every change is written
// through to it at once. Reads come from memory and may run on any thread (the logger reads `logLevel`
// on every call, from whatever thread logs); writes may too.
//
// Values are held as the text the file carries ("true"/"false" for truth values, the shortest
// round-trip decimal for numbers), so a value reads the same before and after a restart.
//
// Every write that changes a key's value, and every removal of a present key, announces the key with
// changed(): a view that shows a setting observes it. A write from another thread reaches receivers on
// their own thread.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The settings of a given INI file (tests use a temporary one). A missing file is an empty store.
    explicit UserDefaults(QString filePath);
    ~UserDefaults() override;

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's settings: $XDG_CONFIG_HOME/Ridgeloom/Ridgeloom.conf.
    static UserDefaults& shared();
    static QString defaultFilePath();

    QString filePath() const { return filePath_; }

    bool contains(const QString& key) const;

    // The stored text, or `defaultValue` when the key is absent.
    QString stringValue(const QString& key, const QString& defaultValue = {}) const;
    // "true"/"1" read as true and "false"/"0" as false; an absent key or any other text gives `defaultValue`.
    bool boolValue(const QString& key, bool defaultValue = false) const;
    // A finite decimal number; an absent key or a text that is not one gives `defaultValue`.
    double doubleValue(const QString& key, double defaultValue = 0.0) const;

    void setString(const QString& key, const QString& value);
    void setBool(const QString& key, bool value);
    // A NaN or an infinity is refused (returns false) and the stored value stays as it was.
    bool setDouble(const QString& key, double value);

    void remove(const QString& key);

signals:
    void changed(const QString& key);

private:
    void store(const QString& key, const QString& text);

    QString filePath_;
    mutable std::shared_mutex mutex_;
    std::map<QString, QString> values_;
};

} // namespace ridgeloom
