#pragma once
// config.ini storage. The whole file is kept in memory (MyIni), so sections and keys
// the program does not know survive a save exactly as they were read. The receipt
// header and footer live in the files "header" and "footer" next to config.ini,
// whose folder is also the program folder for the path defaults.
#include "config/Configuration.h"
#include "foundation/MyIni.h"

#include <mutex>
#include <string>
#include <vector>

class FileConfigStorage : public IConfigStorage {
public:
    explicit FileConfigStorage(std::string path);

    // Writes every setting into config.ini as it is on disk now (keys added by hand
    // since the start stay) through a temporary file that is synced and renamed into
    // place (mode 0600: it holds passwords), then the header and footer files. Refused
    // (false, logged) while config.ini exists but was not read at the load, or cannot
    // be read now: defaults must never replace a real file. False on any failure; when
    // config.ini could not be written, neither the file nor the model changed. A
    // setting holding CR or LF is such a failure: nothing is written and the reason
    // is logged (IniLineBreak's code, the setting named, never its value).
    bool save(const AppConfig& config) override;
    // save() of what `current` returns, taken under the lock that orders the saves.
    bool saveCurrent(const std::function<std::shared_ptr<const AppConfig>()>& current) override;
    // Reads config.ini as it is on disk now, sets only these keys from the settings
    // `current` returns and writes it back atomically (synced, mode 0600); header and
    // footer files are not touched. A key whose value would hold a line break fails
    // the whole write (nothing written, logged).
    bool saveKeys(const std::function<std::shared_ptr<const AppConfig>()>& current,
                  const std::vector<IniKey>& keys) override;
    // Fills every setting from config.ini or its default. False when config.ini
    // is missing or could not be read; the settings are then the defaults, and
    // AppConfig::readFailure tells the second case (logged). A file others may read
    // is narrowed to 0600 (logged).
    bool load(AppConfig& config) override;

    const std::string& path() const { return path_; }

    // The stored form of passwords. scramble() writes the classic form (a shifted
    // byte and a random filler byte per character) when it survives the INI format,
    // otherwise a marked form ("*" and hexadecimal digits, odd length) that the
    // classic form can never take; unscramble() reads both.
    static std::string scramble(const std::string& plain);
    static std::string unscramble(const std::string& stored);

private:
    bool readBool(const std::string& section, const std::string& key, bool def) const;
    int32_t readInt(const std::string& section, const std::string& key, int32_t def) const;
    uint32_t readUnsigned(const std::string& section, const std::string& key, uint32_t def) const;
    uint16_t readUInt16(const std::string& section, const std::string& key, uint16_t def) const;
    int16_t readWidth(const std::string& section, const std::string& key, int16_t def) const;
    uint32_t readPort(const std::string& section, const std::string& key, uint32_t def) const;
    std::string readText(const std::string& section, const std::string& key, const std::string& def) const;
    std::string readTextFile(const std::string& name, const std::string& def) const;
    bool writeTextFile(const std::string& name, const std::string& text) const;
    // Every key of config.ini with its setting, read by load and written by store.
    struct Key;
    std::vector<Key> keys() const;
    void store(MyIni& ini, const AppConfig& c) const;
    bool saveLocked(const AppConfig& c);

    std::mutex mutex_;  // one load or save at a time
    bool unread_ = false;  // config.ini existed at the load but could not be read
    std::string path_;
    std::string dir_;  // folder of config.ini: the program folder
    MyIni ini_;
};
