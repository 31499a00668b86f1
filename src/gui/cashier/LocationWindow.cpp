#include "gui/cashier/LocationWindow.h"

#include "ekasa/Location.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Utils.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "gui/common/WindowPlace.h"
#include "model/ModelPort.h"
#include "ui_LocationWindow.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>

#include <optional>

namespace orvik::zk7300::gui {

namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

const char* const kHandedOver = "Lokalizácia bola prijatá na registráciu.";

// A typed text as the location holds it: through the register's 8-bit page (what the
// page lacks becomes "?"), then UTF-8.
std::string registerText(const QLineEdit* edit) { return cp1250ToUtf8(toAnsi(edit->text())); }

// A text of the model's location (UTF-8) through the 8-bit page into the field.
QString modelText(const std::string& text) {
    try {
        return fromAnsi(utf8ToCp1250(text));
    } catch (const EncodingError&) {
        return fromAnsi(utf8ToCp1250(utf16ToUtf8(QString::fromUtf8(text).toStdU16String())));
    }
}

// One GPS axis: a plain decimal number (either separator) within +-limit; nothing
// for any other text.
std::optional<double> axisValue(const QString& text, double limit) {
    static const QRegularExpression number(QStringLiteral("^\\s*-?(\\d+([.,]\\d*)?|[.,]\\d+)\\s*$"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    double value = parseDecimal(text.toStdU16String());
    if (value < -limit || value > limit) return std::nullopt;
    return value;
}

}  // namespace

LocationWindow::LocationWindow(MainThread& mainThread, QWidget* parent)
    : QDialog(parent), mt_(mainThread), ui_(std::make_unique<Ui::LocationWindow>()) {
    ui_->setupUi(this);
    keepPlaceWhenReopened(*this);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    // swUseGps has no action: no position source is built in.

    ui_->editPosX->installEventFilter(this);
    ui_->editPosY->installEventFilter(this);
    connect(ui_->btnSave, &QPushButton::clicked, this, [this] { guarded("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { close(); });
}

LocationWindow::~LocationWindow() = default;

QLineEdit* LocationWindow::editPosX() const { return ui_->editPosX; }
QLineEdit* LocationWindow::editPosY() const { return ui_->editPosY; }
QLineEdit* LocationWindow::editCity() const { return ui_->editCity; }
QLineEdit* LocationWindow::editStreet() const { return ui_->editStreet; }
QLineEdit* LocationWindow::editHouseNumber() const { return ui_->editHouseNumber; }
QLineEdit* LocationWindow::editPsc() const { return ui_->editPsc; }
QLineEdit* LocationWindow::editPrn() const { return ui_->editPrn; }
QLineEdit* LocationWindow::editOther() const { return ui_->editOther; }
QPushButton* LocationWindow::btnSave() const { return ui_->btnSave; }
QPushButton* LocationWindow::btnCancel() const { return ui_->btnCancel; }

void LocationWindow::tell(const QString& text) { Dialogs::get().information(windowTitle(), text); }

// --- the chosen location ----------------------------------------------------------------

std::unique_ptr<EKasa::Location> LocationWindow::buildLocation() {
    try {
        if (!ui_->editPosY->text().isEmpty() && !ui_->editPosX->text().isEmpty()) {
            // X is the longitude, Y the latitude; eKasa would take a misread 0,0.
            std::optional<double> x = axisValue(ui_->editPosX->text(), 180);
            std::optional<double> y = axisValue(ui_->editPosY->text(), 90);
            if (!x || !y) {
                tell(utf8("Nesprávne GPS súradnice"));
                return nullptr;
            }
            return std::make_unique<EKasa::Gps>(*x, *y);
        }
        if (!ui_->editStreet->text().isEmpty() && !ui_->editCity->text().isEmpty()) {
            auto address = std::make_unique<EKasa::Address>();
            address->setMunicipality(registerText(ui_->editCity));
            address->setStreetName(registerText(ui_->editStreet));
            if (!ui_->editPsc->text().isEmpty()) address->setPostalCode(registerText(ui_->editPsc));
            if (!ui_->editPrn->text().isEmpty()) address->setPropertyRegistrationNumber(registerText(ui_->editPrn));
            if (!ui_->editHouseNumber->text().isEmpty()) address->setBuildingNumber(registerText(ui_->editHouseNumber));
            return address;
        }
        if (!ui_->editOther->text().isEmpty()) return std::make_unique<EKasa::Other>(registerText(ui_->editOther));
        tell(utf8("Nie su vyplnené potrebné údaje"));
    } catch (const FmException& e) {
        tell(fromAnsi(e.what()));
    }
    return nullptr;
}

void LocationWindow::btnSaveClick() {
    bll::ModelPort* model = model_.load();
    if (!model) return;
    std::unique_ptr<EKasa::Location> location = buildLocation();
    if (!location) return;
    if (!model->registerLocation(location.get())) {
        // Nothing comes back for a bill the model did not take: the button stays.
        tell(utf8("Lokalizácia nebola prijatá: pokladnica spracúva iný doklad alebo nie je pripravená."));
        return;
    }
    ui_->btnSave->setEnabled(false);
    // The registration itself runs with the bill; its failure is told by the main window.
    tell(utf8(kHandedOver));
}

void LocationWindow::billEnded() { ui_->btnSave->setEnabled(true); }

// --- the model's location ---------------------------------------------------------------

void LocationWindow::showLocation(const EKasa::Location& location) {
    // The texts are taken here, while the caller's location lives; the fields change
    // on the main thread.
    QString city, street, house, psc, prn, x, y, other;
    if (const auto* address = dynamic_cast<const EKasa::Address*>(&location)) {
        city = modelText(address->municipality());
        street = modelText(address->streetName());
        house = modelText(address->buildingNumber());
        psc = QString::fromStdString(address->postalCode());
        prn = QString::fromStdString(address->propertyRegistrationNumber());
    } else if (const auto* gps = dynamic_cast<const EKasa::Gps*>(&location)) {
        x = QLocale().toString(gps->AxisX, 'g', 15);
        y = QLocale().toString(gps->AxisY, 'g', 15);
    } else if (const auto* text = dynamic_cast<const EKasa::Other*>(&location)) {
        other = modelText(text->text());
    }
    try {
        mt_.invokeBlocking([&] {
            // Every field is set, the unused ones emptied: none keeps an earlier location.
            ui_->editCity->setText(city);
            ui_->editStreet->setText(street);
            ui_->editHouseNumber->setText(house);
            ui_->editPsc->setText(psc);
            ui_->editPrn->setText(prn);
            ui_->editPosX->setText(x);
            ui_->editPosY->setText(y);
            ui_->editOther->setText(other);
        });
    } catch (const MainThreadShutdown&) {
        // The program stops: nobody sees the fields any more.
    }
}

void LocationWindow::positionChanged(double latitude, double longitude) {
    ui_->editPosY->setText(QLocale().toString(latitude, 'f', 10));
    ui_->editPosX->setText(QLocale().toString(longitude, 'f', 10));
}

// --- typing a coordinate ----------------------------------------------------------------

bool LocationWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (event->type() != QEvent::KeyPress || !edit) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QString typed = key->text();
    if (typed.size() != 1 || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return QDialog::eventFilter(watched, event);  // editing keys and shortcuts
    const QChar c = typed.at(0);
    if (c.isDigit() && c.unicode() < 128) return false;
    if (c == u'.' || c == u',') {
        // Either separator types the locale's, once.
        const QString separator = QLocale().decimalPoint();
        if (!edit->text().contains(separator)) edit->insert(separator);
        return true;
    }
    switch (c.unicode()) {
    case 8: case 9: case 13: case '%': case '\'': case '-':
        return false;
    default:
        return true;  // swallowed
    }
}

}  // namespace orvik::zk7300::gui
