#include "gui/cashier/LocationWindow.h"

#include "ekasa/Location.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Utils.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "model/ModelPort.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <optional>

namespace orvik::zk7300::gui {

namespace {

const char* const kCaption = "eKasa poloha";

QString utf8(const char* text) { return QString::fromUtf8(text); }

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

LocationWindow::LocationWindow(MainThread& mainThread, QWidget* parent) : QDialog(parent), mt_(mainThread) {
    setWindowTitle(utf8(kCaption));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    resize(368, 397);

    auto* gboxGps = new QGroupBox(QStringLiteral("GPS"), this);
    swUseGps_ = new QCheckBox(utf8("Používať senzor"), gboxGps);  // no action: no position source
    editPosX_ = new QLineEdit(gboxGps);
    editPosY_ = new QLineEdit(gboxGps);
    auto* gpsLayout = new QFormLayout(gboxGps);
    gpsLayout->addRow(swUseGps_);
    gpsLayout->addRow(QStringLiteral("X:"), editPosX_);
    gpsLayout->addRow(QStringLiteral("Y:"), editPosY_);

    auto* gboxAddress = new QGroupBox(utf8("Fyzická adresa"), this);
    editCity_ = new QLineEdit(gboxAddress);
    editStreet_ = new QLineEdit(gboxAddress);
    editHouseNumber_ = new QLineEdit(gboxAddress);
    editPsc_ = new QLineEdit(gboxAddress);
    editPrn_ = new QLineEdit(gboxAddress);
    auto* addressLayout = new QFormLayout(gboxAddress);
    addressLayout->addRow(utf8("Mesto:"), editCity_);
    addressLayout->addRow(utf8("Ulica:"), editStreet_);
    addressLayout->addRow(utf8("Č. Domu:"), editHouseNumber_);
    addressLayout->addRow(utf8("PSČ:"), editPsc_);
    addressLayout->addRow(utf8("PRN:"), editPrn_);

    auto* gboxOther = new QGroupBox(utf8("Iné"), this);
    editOther_ = new QLineEdit(gboxOther);
    auto* otherLayout = new QVBoxLayout(gboxOther);
    otherLayout->addWidget(editOther_);

    btnCancel_ = new QPushButton(utf8("Zrušiť"), this);
    btnSave_ = new QPushButton(utf8("Registruj"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {btnCancel_, btnSave_}) {
        b->setCursor(Qt::PointingHandCursor);
        // Enter in a field registers nothing.
        b->setAutoDefault(false);
        b->setDefault(false);
        buttons->addWidget(b);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gboxGps);
    layout->addWidget(gboxAddress);
    layout->addWidget(gboxOther);
    layout->addStretch(1);
    layout->addLayout(buttons);

    editPosX_->installEventFilter(this);
    editPosY_->installEventFilter(this);
    connect(btnSave_, &QPushButton::clicked, this, [this] { guarded("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { close(); });
}

LocationWindow::~LocationWindow() = default;

void LocationWindow::tell(const QString& text) { Dialogs::get().information(utf8(kCaption), text); }

// --- the chosen location ----------------------------------------------------------------

std::unique_ptr<EKasa::Location> LocationWindow::buildLocation() {
    try {
        if (!editPosY_->text().isEmpty() && !editPosX_->text().isEmpty()) {
            // X is the longitude, Y the latitude; eKasa would take a misread 0,0.
            std::optional<double> x = axisValue(editPosX_->text(), 180);
            std::optional<double> y = axisValue(editPosY_->text(), 90);
            if (!x || !y) {
                tell(utf8("Nesprávne GPS súradnice"));
                return nullptr;
            }
            return std::make_unique<EKasa::Gps>(*x, *y);
        }
        if (!editStreet_->text().isEmpty() && !editCity_->text().isEmpty()) {
            auto address = std::make_unique<EKasa::Address>();
            address->setMunicipality(registerText(editCity_));
            address->setStreetName(registerText(editStreet_));
            if (!editPsc_->text().isEmpty()) address->setPostalCode(registerText(editPsc_));
            if (!editPrn_->text().isEmpty()) address->setPropertyRegistrationNumber(registerText(editPrn_));
            if (!editHouseNumber_->text().isEmpty()) address->setBuildingNumber(registerText(editHouseNumber_));
            return address;
        }
        if (!editOther_->text().isEmpty()) return std::make_unique<EKasa::Other>(registerText(editOther_));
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
    btnSave_->setEnabled(false);
}

void LocationWindow::billEnded() { btnSave_->setEnabled(true); }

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
            for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->clear();
            editCity_->setText(city);
            editStreet_->setText(street);
            editHouseNumber_->setText(house);
            editPsc_->setText(psc);
            editPrn_->setText(prn);
            editPosX_->setText(x);
            editPosY_->setText(y);
            editOther_->setText(other);
        });
    } catch (const MainThreadShutdown&) {
        // The program stops: nobody sees the fields any more.
    }
}

void LocationWindow::positionChanged(double latitude, double longitude) {
    editPosY_->setText(QLocale().toString(latitude, 'f', 10));
    editPosX_->setText(QLocale().toString(longitude, 'f', 10));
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
