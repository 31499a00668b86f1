#pragma once
// The information window: one read-only page of diagnostics for the operator and the
// service technician (operating system, program and version, supported and connected
// CHDU, printer firmware, certificate validity, VAT rates, how the POS and the printer
// are reached, where the files lie), built afresh at every showing, and a button that
// opens the versions page in the browser once it answers. The model's questions that
// talk to the printer or the CHDU are asked on the window's DeviceJob, under the busy
// cursor, and the text is completed on the main thread from their answers. A question
// that failed ends the text at that line; the failure is shown in a box.
#include "gui/common/DeviceJob.h"
#include "gui/common/OwnedWorker.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>

#include <functional>
#include <memory>
#include <string>

class AppConfig;
class Pkcs12Identity;
class Clock;
class QPlainTextEdit;
class QPushButton;

namespace Ui {
class InfoWindow;
}

namespace orvik::zk7300::bll {
class ModelPort;
}

namespace orvik::zk7300::gui {

class InfoWindow final : public QDialog {
    Q_OBJECT
public:
    // Whether a page answers (HEAD with a length); called off the main thread.
    using PageCheck = std::function<bool(const std::string& url)>;
    // Opens an address in the system's browser (main thread).
    using UrlOpener = std::function<void(const std::string& url)>;

    struct Services {
        const Clock* clock = nullptr;
        std::string programFolder;
        std::string versionsPage;
        PageCheck pageCheck;
        UrlOpener openUrl;
    };

    // The versions check's answer comes back through the main thread.
    InfoWindow(MainThread& mainThread, Services services, QWidget* parent = nullptr);
    ~InfoWindow() override;

    // Not owned; set once by the start-up loader.
    void setModel(bll::ModelPort* model) { model_ = model; }

    // Handlers (main thread).
    void formShow();
    void buttonVersionClick();

    // One line each, from the settings (empty without a model).
    static QString firmwareText(int printerType, const std::string& printerInfo);
    QString posConnectionText(const AppConfig& config) const;
    QString printerConnectionText(const AppConfig& config) const;

    QPlainTextEdit* memoInfo() const;
    QPushButton* buttonVersion() const;
    QPushButton* buttonLoad() const;
    QPushButton* buttonHardware() const;
    QPushButton* buttonInfo() const;
    // Whether a versions check is under way (tests wait for its end).
    bool checking() const { return checking_; }
    // Whether the device is being read for the text (tests wait for its end).
    bool deviceBusy() const { return device_.busy(); }

public slots:
    // Opens the window modally (the tray command).
    void openModal();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct DeviceReads;
    void addLines(const QString& text);
    // The lines that need no model.
    void buildHead();
    // The lines after the head, from the device's answers; rethrows the failure where
    // its answer is missing.
    void buildText(const DeviceReads& reads);
    void addCertificateLines(const DeviceReads& reads);
    // The model's answers, in the order the text needs them, up to the first failure
    // (on the device job's worker).
    static void readDevice(bll::ModelPort& model, DeviceReads& reads);

    Services services_;
    bll::ModelPort* model_ = nullptr;
    std::unique_ptr<Ui::InfoWindow> ui_;
    bool checking_ = false;
    bool closing_ = false;  // the window goes: a late answer opens nothing
    OwnedWorker versionCheck_;
    // Last: destroyed first, it waits for a running reading before the form goes.
    DeviceJob device_;
};

}  // namespace orvik::zk7300::gui
