/*
 * Builds the page handler objects of the settings window in a fixed order and settles which file
 * chooser they use. The constructor first makes sure that a chooser exists, then gives the same
 * one to the bill channel and identity pages.
 */
#include "gui/settings/SettingsPageHandlers.h"

#include "gui/settings/SettingsBillChannelPage.h"
#include "gui/settings/SettingsConnectionPage.h"
#include "gui/settings/SettingsExpertPage.h"
#include "gui/settings/SettingsReceiptTextsPage.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsMoxaPage.h"
#include "gui/settings/SettingsSerialPage.h"
#include "gui/settings/SettingsTcpLinkPage.h"
#include "gui/settings/SettingsTcpServerPage.h"
#include "gui/settings/SettingsWindow.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsEZT6300Page.h"
#include "gui/settings/SettingsQrCodePage.h"
#include "gui/settings/SettingsVatPage.h"
#include "ui_SettingsDisplayPage.h"
#include "ui_SettingsEZT6300Page.h"
#include "ui_SettingsQrCodePage.h"
#include "ui_SettingsVatPage.h"
#include "ui_SettingsFilesPage.h"
#include "ui_SettingsMoxaPage.h"
#include "ui_SettingsSerialPage.h"
#include "ui_SettingsTcpLinkPage.h"
#include "ui_SettingsTcpServerPage.h"

#include <QEvent>
#include <QLineEdit>

namespace orvik::zk7300::gui {

SettingsPageHandlers::SettingsPageHandlers(SettingsWindow& window, Services services)
    : QObject(&window), window_(window) {
    // The bill channel page takes a reference and the identity page requires a non-null pointer,
    // so a missing chooser is replaced before either is built. The replacement belongs to this
    // holder; one passed in stays the caller's.
    if (!services.files) {
        ownChooser_ = std::make_unique<QtFileChooser>();
        services.files = ownChooser_.get();
    }
    // Overwrites any chooser the caller put into the identity services, and has to come before
    // they are moved into the page below.
    services.identity.files = services.files;
    billChannel_ = new SettingsBillChannelPage(window, *services.files);
    expert_ = new SettingsExpertPage(window);
    receiptTexts_ = new SettingsReceiptTextsPage(window);
    connection_ = new SettingsConnectionPage(window);
    identity_ = new SettingsIdentityPage(window, std::move(services.identity));
}

SettingsPageHandlers::~SettingsPageHandlers() = default;

}  // namespace orvik::zk7300::gui
