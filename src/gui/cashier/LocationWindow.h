#pragma once
// The location window: where the cash register stands, typed as a GPS position, a
// postal address or a free text (in that order of precedence), checked by the
// location's own setters and handed to the model as a location bill. The model calls
// showLocation from its bill worker with each location it registers; the fields are
// refilled on the main thread while the worker waits.
//
// Texts take the register's 8-bit page on the way in and out: what CP1250 lacks
// becomes "?" (the locations themselves hold UTF-8). A GPS position must read as a
// number within the axes' ranges; a location the model does not take now is told,
// and the register button stays usable.
#include "foundation/MainThread.h"

#include <QDialog>

#include <atomic>
#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class LocationWindow;
}

namespace EKasa {
class Location;
}

namespace orvik::zk7300::bll {
class ModelPort;
}

namespace orvik::zk7300::gui {

class LocationWindow final : public QDialog {
    Q_OBJECT
public:
    explicit LocationWindow(MainThread& mainThread, QWidget* parent = nullptr);
    ~LocationWindow() override;

    // The model the window hands locations to (not owned; any thread, once).
    void setModel(bll::ModelPort* model) { model_ = model; }

    // The location being registered, shown in the fields (any thread; returns when
    // the fields show it).
    void showLocation(const EKasa::Location& location);
    // The main window's end of a bill: registering is possible again (main thread).
    void billEnded();
    // A position source reported a new position (main thread). No source is built
    // in; a sensor that reports positions calls this.
    void positionChanged(double latitude, double longitude);

    // The chosen location, or null after the box that says why (main thread).
    std::unique_ptr<EKasa::Location> buildLocation();
    void btnSaveClick();

    QLineEdit* editPosX() const;
    QLineEdit* editPosY() const;
    QLineEdit* editCity() const;
    QLineEdit* editStreet() const;
    QLineEdit* editHouseNumber() const;
    QLineEdit* editPsc() const;
    QLineEdit* editPrn() const;
    QLineEdit* editOther() const;
    QPushButton* btnSave() const;
    QPushButton* btnCancel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tell(const QString& text);

    MainThread& mt_;
    std::atomic<bll::ModelPort*> model_{nullptr};
    std::unique_ptr<Ui::LocationWindow> ui_;
};

}  // namespace orvik::zk7300::gui
