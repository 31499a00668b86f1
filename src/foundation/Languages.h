#pragma once
// Translation of user texts. The current language's file (<name>.lang in the program
// folder, INI text in CP1250) gives the texts of section "TRANSLATION" by key and the
// error texts of section "ERR" by code; callers pass the English default.
//
// The table is an immutable snapshot that a language switch replaces whole, so lookups
// from any thread see either the old or the new language, never a half-loaded one.
// setLanguage, addObserver and the observers' update run on the main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lang {

// A window that re-applies its captions after a language switch.
class Observer {
public:
    virtual void update() = 0;
    virtual ~Observer() = default;
};

// Calls the target window's applyLanguage(); does not own the window.
template <typename Window>
class InitLangObserver : public Observer {
public:
    explicit InitLangObserver(Window* window) : window_(window) {}
    void update() override { window_->applyLanguage(); }

private:
    Window* window_;
};

// The text of the key in "TRANSLATION", or the default when there is none. A key
// present with an empty value gives the empty text.
std::string translate(const std::string& key, const std::string& defaultText);

// The text of the code in "ERR", following redirections (a value that is a decimal
// number names the entry whose text is used). Empty when there is no text, when the
// chain is longer than a few steps or loops. A value that is not a valid 16-bit
// number is text.
std::string errorText(int16_t code);

// Names of the .lang files in the program folder (file name without ".lang"), sorted.
std::vector<std::string> languages();

std::string currentLanguage();

// The listed language file (name without ".lang") a language name of the settings
// reads: the name itself when it is listed, else the shipped file of a language code
// ("SK" Slovak, "EN" English, the codes config.ini holds by default); empty when none.
std::string languageFile(const std::string& name);

// Switches to the language when languageFile finds its file (exact, case-sensitive):
// the current name changes, the file is loaded into a new table that replaces the
// old one whole, and every observer is told. A listed file that cannot be opened, or
// that is not this user's own (or root's) regular file, changes the name only (logged,
// -1107). An unknown name changes nothing.
void setLanguage(const std::string& name);

// Registers the observer once (a second registration of the same one is ignored).
void addObserver(std::shared_ptr<Observer> observer);

}  // namespace Lang
