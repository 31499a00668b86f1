// The tray's server-availability item against the QR module's servers on loopback:
// the payment-service double (HTTPS, client certificates) and the mosquitto broker,
// through the real QR module and the program's status composition.
#include "GuiFakes.h"

#include "PaymentServiceDouble.h"
#include "foundation/CodePage.h"
#include "gui/common/QtMainThread.h"
#include "gui/tray/TrayMenu.h"
#include "qr/QrServiceFixture.h"
#include "qr/QrSettings.h"
#include "qr/QrTestSupport.h"
#include "qr/TDMQ.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvik::zk7300;
using namespace guitest;
using gui::Dialogs;
using gui::TrayMenu;

namespace {

class TrayServerStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        qr::QrSettingsLocator::reset();
        qrtest::QrPki& pki = qrtest::QrPki::shared();
        service = std::make_unique<qrdouble::PaymentServiceDouble>(
            qrdouble::Settings{pki.server.server.get(), pki.server.serverKey.get(), pki.server.ca.get()});
        service->start();
        setup.apiBase = service->apiBase();
        setup.bankHost = service->bankHost();
        setup.nopPort = broker.port();
        // Generous: a TLS handshake under a sanitizer on a loaded machine takes seconds.
        makeModule(30000);

        TrayMenu::Services t;
        t.mainThread = &mt;
        t.model = [] { return nullptr; };
        t.loading = [] { return false; };
        t.error = [](const FmException&) {};
        t.ask = [](const std::string&) { return false; };
        t.serverStatus = [this] { return gui::serverAvailabilityOf(*module); };
        t.qrPaymentsOn = [this] { return module->paymentsOn(); };
        tray = std::make_unique<TrayMenu>(std::move(t), &menu, nullptr, &window);
    }
    void TearDown() override {
        tray.reset();
        module.reset();
        service->stop();
        qr::QrSettingsLocator::reset();
    }
    void makeModule(int timeout) {
        setup.authTimeout = timeout;
        setup.connectTimeout = timeout;
        module.reset();  // one module per program folder at a time
        qrtest::writeProgramFolder(dir.path(), setup);
        module = std::make_unique<qr::TDMQ>(dir.path().string(), clock, random);
    }
    // The item clicked; the box its worker's answer gives.
    Dialogs::Box ask() {
        dialogs.boxes.clear();
        QAction* item = tray->items().getStsAuthSrv;
        item->trigger();
        EXPECT_FALSE(item->isEnabled()) << "disabled while the servers are asked";
        EXPECT_NE(QApplication::overrideCursor(), nullptr) << "a busy cursor while the servers are asked";
        EXPECT_TRUE(pumpUntil(mt, [&] { return !dialogs.boxes.empty(); }, std::chrono::seconds(50)));
        EXPECT_TRUE(item->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        return dialogs.boxes.empty() ? Dialogs::Box{} : dialogs.boxes[0];
    }

    testsupport::TempDir dir;
    qrtest::ScopedUi ui;
    qrtest::MosquittoBroker broker;
    // The real clock: the broker's client measures its connect time-out on it.
    Clock& clock = Clock::system();
    MersenneRandomSource random{5};
    std::unique_ptr<qrdouble::PaymentServiceDouble> service;
    qrtest::ProgramFolderLayout setup;
    std::unique_ptr<qr::TDMQ> module;
    QtMainThread mt;
    ScriptedDialogs dialogs;
    QMenu menu;
    QWidget window;
    std::unique_ptr<TrayMenu> tray;
};

TEST_F(TrayServerStatusTest, BothServersAnswerOrTheApiFailsOrBothAreDown) {
    const QString title = QString::fromUtf8("Dostupnosť serverov.");
    const QString nopUp = QString::fromUtf8("NOP server: 127.0.0.1\r\n\nDostupný: ANO\r\n\r\n");

    Dialogs::Box box = ask();
    EXPECT_EQ(box.caption, title);
    EXPECT_EQ(box.icon, Dialogs::Icon::Information);
    EXPECT_EQ(box.text, nopUp + QString::fromUtf8("API server: api-1\r\n\nDostupný: ANO\r\nVerzia: 2.4\r\nBuild:  77\r\n"));
    ASSERT_FALSE(service->seen().empty());
    EXPECT_EQ(service->seen().back().path, "/api/v1/status");

    service->setMode(qrdouble::Mode::ServerError);
    box = ask();
    EXPECT_EQ(box.icon, Dialogs::Icon::Warning);
    EXPECT_EQ(box.text, nopUp + QString::fromStdString("API Server: \r\n" + service->apiBase() + "status\r\nHTTP 500"));

    broker.stop();
    const std::string url = service->apiBase() + "status";
    service->stop();
    // The broker's client waits out its connect time-out on a closed port: a short one.
    makeModule(300);
    box = ask();
    EXPECT_EQ(box.icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(box.text.startsWith(QString::fromUtf8("NOP server: 127.0.0.1\r\n\nDostupný: NIE\r\n\r\n")))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QString::fromStdString("API Server: \r\n" + url + "\r\n"))) << box.text.toStdString();
}

}  // namespace

namespace {

// QR payments off (switched off, or a certificate that does not open): the item says
// so at once and neither server hears from the program.
TEST_F(TrayServerStatusTest, WithQrPaymentsOffNoServerIsAsked) {
    struct Row {
        const char* name;
        bool qrEnable;
        std::string savedPassword;
    } rows[] = {
        {"switched off", false, qrtest::kCertPassword},
        {"no certificate", true, "ine-heslo"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setup.qrEnable = r.qrEnable;
        setup.savedPassword = r.savedPassword;
        makeModule(30000);
        ASSERT_FALSE(module->paymentsOn());
        dialogs.boxes.clear();
        QAction* item = tray->items().getStsAuthSrv;
        item->trigger();
        ASSERT_EQ(dialogs.boxes.size(), 1u) << "told at once, no worker";
        EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("QR platby sú vypnuté: nie sú zapnuté v nastaveniach QR "
                                                            "platieb alebo chýba klientský certifikát."));
        EXPECT_TRUE(item->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_TRUE(service->seen().empty());
    EXPECT_EQ(broker.log().find("New connection"), std::string::npos) << broker.log();
}

}  // namespace
