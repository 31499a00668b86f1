/*
 * Moves values between the settings pages and the two settings stores by running over rows that
 * the pages supply. Filling goes from the settings through each row to its control. Saving goes in
 * two steps: prepareSave checks the numeric boxes and copies the controls into a snapshot under a
 * mutex, then storePages writes that snapshot through the same rows, so it must come second. A
 * control missing from the snapshot keeps its setting. The authentication view is separate: it
 * reads or is given the data, and shows either the identity or an error line.
 */
#include "gui/settings/SettingsBindings.h"

#include "config/Configuration.h"
#include "ekasa/Identity.h"
#include "foundation/Certificates.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/OpenSSLv2.h"
#include "gui/common/Dialogs.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsExpertOptionsPage.h"
#include "gui/settings/SettingsIdImportPage.h"
#include "gui/settings/SettingsIdUserPage.h"
#include "gui/settings/SettingsNumberFields.h"
#include "gui/settings/SettingsPage.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsQrCodePage.h"
#include "gui/settings/SettingsSerialPage.h"
#include "gui/settings/SettingsTcpServerPage.h"
#include "gui/settings/SettingsTendersPage.h"
#include "gui/settings/SettingsVatPage.h"
#include "model/ModelPort.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsDisplayPage.h"
#include "ui_SettingsExpertOptionsPage.h"
#include "ui_SettingsIdImportPage.h"
#include "ui_SettingsIdUserPage.h"
#include "ui_SettingsQrCodePage.h"
#include "ui_SettingsSerialPage.h"
#include "ui_SettingsTcpServerPage.h"
#include "ui_SettingsTendersPage.h"
#include "ui_SettingsWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";
// Day 0 of the stored day numbers.
const QDate kDayZero(1899, 12, 30);

// Counts days from day 0, so 1 January 1900 gives 2 and a date before day 0 gives a negative
// number.
int64_t dayOfDate(const QDate& date) { return kDayZero.daysTo(date); }

// The caption of a form's row whose field is the edit, or a row of fields holding it
// (an edit with its unit beside it).
QWidget* captionInForm(QFormLayout& form, QWidget* edit) {
    if (QWidget* label = form.labelForField(edit)) return label;
    for (int row = 0; row < form.rowCount(); ++row) {
        QLayoutItem* fieldItem = form.itemAt(row, QFormLayout::FieldRole);
        QLayoutItem* labelItem = form.itemAt(row, QFormLayout::LabelRole);
        // indexOf sees only the direct items of the row's layout, so an edit nested one layout
        // deeper is not found here.
        if (fieldItem && labelItem && fieldItem->layout() && fieldItem->layout()->indexOf(edit) >= 0)
            return labelItem->widget();
    }
    return nullptr;
}

template <typename S>
void fillRows(SettingsWindow& w, const std::vector<Row<S>>& rows, const S& settings) {
    for (const auto& r : rows) {
        // A Rule row brings its own functions and may lack either one: without a fill it leaves
        // the page alone, without a store it leaves the settings alone.
        if (r.conv == Conv::Rule) {
            if (r.fill) r.fill(w, settings);
        } else {
            fillControl(w, r.control, r.conv, r.get(settings));
        }
    }
}

template <typename S>
void storeRows(const std::vector<Row<S>>& rows, S& settings, const Snapshot& s) {
    for (const auto& r : rows) {
        // A field the click did not take (a page the login's rights keep closed)
        // keeps its setting.
        if (!s.count(r.control)) continue;
        // The check above covers Rule rows too: one whose control name is missing from the
        // snapshot is not run, even if its function would read other entries.
        if (r.conv == Conv::Rule) {
            if (r.store) r.store(settings, s);
        } else {
            const ShownValue& v = shown(s, r.control);
            // A number the click's check let through unread (a disabled box) keeps
            // the setting.
            if (r.conv == Conv::Decimal && !wholeNumber(v.text)) continue;
            r.set(settings, storedValue(r.conv, v));
        }
    }
}

// The rows that carry a value of the window's own instead of a control's.
const char* const kWindowValues[] = {"connectionType", "messages"};

// The numeric boxes of the config.ini pages (checked at the click).
template <typename S>
std::vector<const char*> decimalBoxes(const std::vector<Row<S>>& rows) {
    // Only pointers are copied out of the rows, and prepareSave drops its rows right after this
    // call, so a row's control name must be a string that outlives the row, such as a literal.
    std::vector<const char*> names;
    for (const auto& r : rows)
        if (r.conv == Conv::Decimal) names.push_back(r.control);
    return names;
}

}  // namespace

SettingsBindings::SettingsBindings(SettingsWindow& window, Services services)
    : window_(window), services_(std::move(services)) {}

SettingsBindings::~SettingsBindings() = default;

// The rows are gathered anew at each call. storePages calls this on the save thread, so the pages
// have to build their rows without reading controls.
std::vector<ConfigRow> SettingsBindings::configRows() const {
    std::vector<ConfigRow> rows;
    for (const SettingsPage* page : window_.pages())
        for (auto& r : page->configRows(services_)) rows.push_back(std::move(r));
    return rows;
}

std::vector<QrRow> SettingsBindings::qrRows() const {
    std::vector<QrRow> rows;
    for (const SettingsPage* page : window_.pages())
        for (auto& r : page->qrRows(services_)) rows.push_back(std::move(r));
    return rows;
}

std::vector<std::string> SettingsBindings::boundControls() const {
    std::vector<std::string> names;
    // Several rows may name the same control; the search keeps the first mention and drops the
    // rest.
    auto add = [&names](const char* name) {
        for (const char* member : kWindowValues)
            if (std::string_view(name) == member) return;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    };
    for (const auto& r : configRows()) add(r.control);
    for (const auto& r : qrRows()) add(r.control);
    // The switch and the VAT rate boxes are named by hand because prepareSave takes them into the
    // snapshot in the same way, whether or not a row names them.
    add("swRts");
    for (const char* vat : SettingsVatPage::rateBoxes()) add(vat);
    return names;
}

// The steps hold a plain pointer to this object, so it must live as long as the window may run
// them. The authentication step passes null, which makes loadAuth read the data from the model.
SettingsWindow::PageSteps SettingsBindings::steps() {
    SettingsWindow::PageSteps s;
    s.prepareSave = [this] { return prepareSave(); };
    s.storePages = [this] { storePages(); };
    s.loadAuth = [this] { loadAuth(nullptr); };
    s.loadPages = [this] { loadPages(); };
    return s;
}

// --- the fill ------------------------------------------------------------------------

void SettingsBindings::loadPages() {
    fillConfigPages();
    // The VAT page is filled by every show with a model, just before.
    loadQrCards();
}

void SettingsBindings::fillConfigPages() {
    auto config = ConfigLocator::get();
    fillRows(window_, configRows(), *config);
    window_.updateConnectedSwitch();
}

void SettingsBindings::fillQrPages() {
    auto settings = qr::QrSettingsLocator::get();
    fillRows(window_, qrRows(), *settings);
}

void SettingsBindings::loadQrCards() {
    // The reload runs on the calling thread and only the fill is handed to the main thread.
    // Without a reload service the pages are filled from the settings already in memory.
    if (services_.loadQrConfig) services_.loadQrConfig();
    window_.onMain([this] { fillQrPages(); });
}

// The line goes to the import page's memo in either case; head adds it to the user page's memo as
// well.
void SettingsBindings::authLine(const QString& line, bool head) {
    window_.onMain([this, line, head] {
        window_.idImportPage().form().memoAuth->appendPlainText(line);
        if (head) window_.idUserPage().form().memoHead->appendPlainText(line);
    });
}

void SettingsBindings::loadAuth(const EKasa::Auth* given) {
    bll::ModelPort* model = window_.model();
    if (!model || model->printerType() != 1) return;
    // Both memos are emptied before the read, so lines of an earlier attempt do not stay beside
    // the new result.
    window_.onMain([this] {
        window_.idImportPage().form().memoAuth->clear();
        window_.idUserPage().form().memoHead->clear();
    });
    try {
        // Owns the data only when it was read here; data given by the caller stays the caller's.
        // auth points to whichever is in use, and because onMain waits, it is still valid when the
        // views run.
        std::unique_ptr<EKasa::Auth> read;
        const EKasa::Auth* auth = given;
        if (!auth) {
            read = model->loadAuthFromChdu();
            auth = read.get();
        }
        if (!auth) {
            authLine(tr8("authFailedToLoad", "Auth failed to load"), true);
            return;
        }
        // The certificate store opened first, so that a password it refuses is told
        // as such (the check below reports every failure as a text).
        (void)EKasa::openPkcs12(auth->readAuthData());
        std::string message;
        if (auth->load(message)) {
            window_.onMain([this, auth] {
                if (identity_.showAuthData) identity_.showAuthData(*auth);
                if (identity_.showIdentity) identity_.showIdentity(*auth);
            });
            // A successful load can also leave a message, which is shown in addition to the
            // identity.
            if (!message.empty()) authLine(fromAnsi(message), false);
        } else {
            authLine(fromAnsi(message), false);
        }
    } catch (const OpenSSL::X509PasswordException& e) {
        const bool empty = e.isEmptyPassword();
        // A missing password and a refused one get different lines, and both put the focus on the
        // password edit so that it can be typed at once. The user page's memo stays empty.
        window_.onMain([this, empty] {
            window_.idImportPage().form().editCertPass->setFocus();
            window_.idImportPage().form().memoAuth->appendPlainText(
                empty ? QStringLiteral("Zadajte heslo") : QString::fromUtf8("Heslo je neplatné"));
        });
    } catch (const std::runtime_error& e) {
        authLine(fromAnsi(e.what()), false);
    }
}

// --- the save ------------------------------------------------------------------------

bool SettingsBindings::wholeNumbers(const std::vector<const char*>& names) {
    for (const char* name : names) {
        auto* edit = window_.control<QLineEdit>(name);
        // A disabled box cannot be corrected; the store keeps its setting instead.
        if (!edit || !edit->isEnabled()) continue;
        const QString key = QString::fromLatin1(name);
        // An emptied box stands for its default.
        NumberFieldDefaults::giveBack(edit, false);
        if (wholeNumber(edit->text())) continue;
        // The box is named by its caption: the form's label, else the label above it.
        QString field = key;
        QWidget* holder = edit->parentWidget();
        if (auto* form = qobject_cast<QFormLayout*>(holder ? holder->layout() : nullptr)) {
            if (auto* label = qobject_cast<QLabel*>(captionInForm(*form, edit))) field = label->text();
        } else if (holder) {
            // Only labels directly inside the edit's parent are looked at, and the first one found
            // is taken.
            if (auto* label = holder->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) field = label->text();
        }
        Dialogs::get().warning(QString::fromLatin1(kBoxCaption),
                               tr8("notWholeNumber", "This field does not hold a whole number:") + QStringLiteral(" ") +
                                   field);
        // The page is brought to the front before the focus is set, so the cursor lands in a box
        // the user can see. The check ends at this first bad box; later ones are told at the next
        // click.
        window_.showControl(edit);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    return true;
}

// Each kind of control fills only its own members of the value; the others keep their defaults. A
// name without a control gives a wholly default value, not an error.
ShownValue SettingsBindings::read(const std::string& name) const {
    ShownValue v;
    QWidget* c = window_.control<QWidget>(name.c_str());
    if (!c) return v;
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
        v.text = e->text();
        // Text that is no number gives 0 here, so the text is kept beside it for the whole-number
        // check in storeRows.
        v.number = e->text().toLongLong();
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(c)) {
        v.text = m->toPlainText();
    } else if (auto* b = qobject_cast<QComboBox*>(c)) {
        v.index = b->currentIndex();
        // With no entry chosen the index is -1 and the text is left empty, even if an editable box
        // shows something.
        v.text = b->currentIndex() >= 0 ? b->currentText() : QString();
    } else if (auto* d = qobject_cast<QDateEdit*>(c)) {
        v.number = dayOfDate(d->date());
    } else if (auto* s = qobject_cast<QSpinBox*>(c)) {
        v.number = s->value();
    } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
        v.on = b->isChecked();
    } else if (auto* t = qobject_cast<QTreeWidget*>(c)) {
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
            auto* item = t->topLevelItem(i);
            // Follows the peer list's layout: the address stands in column 1, its check box in
            // column 0.
            v.rows.emplace_back(item->text(1), item->checkState(0) == Qt::Checked);
        }
    } else if (auto* l = qobject_cast<QListWidget*>(c)) {
        // Packs the check marks into bits by row: rows 0 and 3 checked give 1 + 8 = 9. Rows after
        // the tenth are not read.
        for (int i = 0; i < l->count() && i < 10; ++i)
            if (l->item(i)->checkState() == Qt::Checked) v.number |= int64_t{1} << i;
    }
    return v;
}

// Runs on the main thread because it reads controls. When a box fails the check, it returns before
// the stored snapshot is touched, so the previous one remains.
bool SettingsBindings::prepareSave() {
    // Every box whose number goes to config.ini, the VAT boxes included, must hold a
    // whole number before anything is written.
    std::vector<const char*> boxes = decimalBoxes(configRows());
    for (const char* vat : SettingsVatPage::rateBoxes()) boxes.push_back(vat);
    if (!wholeNumbers(boxes)) return false;
    Snapshot taken;
    // Only the fields the login's rights cover are taken, so only they are stored.
    auto add = [&](const char* name) {
        if (taken.count(name)) return;
        // Only a control that exists can be refused for its rights. A name without one passes and
        // enters the snapshot as an empty value.
        if (QWidget* w = window_.control<QWidget>(name); w && !window_.rightsCover(w)) return;
        taken[name] = read(name);
    };
    for (const auto& r : configRows()) add(r.control);
    for (const auto& r : qrRows()) add(r.control);
    add("swRts");
    for (const char* vat : SettingsVatPage::rateBoxes()) add(vat);
    // The window's members the connection page sets.
    if (window_.rightsCover(window_.frame().cardConnect)) {
        // Overwrites the empty values that the rows' pass enters for these two names, since they
        // belong to the window and not to a control.
        taken["connectionType"].number = window_.connectionType();
        taken["messages"].on = window_.messages().use;
    } else {
        // Takes out the empty values the rows' pass may have entered; left in, they would be
        // stored over settings this login may not change.
        taken.erase("connectionType");
        taken.erase("messages");
    }
    // The snapshot is built without the lock, which is held only for the move; snapshot() copies
    // under the same mutex, so the save thread gets either the old or the new one whole.
    std::lock_guard<std::mutex> l(snapshotMutex_);
    snapshot_ = std::move(taken);
    return true;
}

SettingsBindings::Snapshot SettingsBindings::snapshot() const {
    std::lock_guard<std::mutex> l(snapshotMutex_);
    return snapshot_;
}

void SettingsBindings::storePages() {
    // Works on a copy, so a later click that replaces the snapshot cannot mix into this save.
    const Snapshot s = snapshot();
    // The rows are built before the update, so the callback has only the storing left to do.
    const auto config = configRows();
    ConfigLocator::update([&](AppConfig& c) { storeRows(config, c, s); });
    // The rounding switch shows what was stored.
    window_.onMain([this] { window_.tendersPage().form().swRound->setChecked(true); });
    const auto qrTable = qrRows();
    qr::QrSettingsLocator::update([&](qr::QrSettings& q) { storeRows(qrTable, q, s); });
    // The settings in memory are already changed at this point. A failed write does not stop the
    // save; it only adds a note, and without a save service the write is skipped.
    if (services_.saveQrConfig && !services_.saveQrConfig())
        window_.addSaveNote(tr8("qrConfigNotWritten", "pavrix.ini could not be written"));
    // Comes last and also after a failed write, so the QR pages are refilled from the settings in
    // either case.
    loadQrCards();
}

}  // namespace orvik::zk7300::gui
