/*
 * Fills, places and times the customer display. showContent() runs fill(), which takes over texts,
 * picture and closing time, and then present(), which sets the geometry, fits the fonts, shows the
 * window and starts the timer. layoutPanels() computes every panel from the window's current size
 * and is run again whenever that size, the code's visibility or a label's height changes.
 * WindowCustomerDisplay passes the QR module's calls to the main thread, and since it waits for
 * them, the content may be captured by reference.
 */
#include "gui/qr/CustomerDisplayWindow.h"

#include "foundation/CodePage.h"
#include "gui/qr/CustomerDisplayLayout.h"
#include "gui/qr/QrPicture.h"
#include "gui/common/TextBridge.h"
#include "qr/QrSettings.h"
#include "ui_CustomerDisplayWindow.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace orvik::zk7300::gui {

namespace {

constexpr int kBorder = 5;
constexpr int kCaptionHeight = 41;
constexpr int kDefaultCloseMs = 7000;
const QColor kCaptionBlue(0, 0, 255);

QFont designFont(const char* family, int pixelSize, bool bold, bool fixedPitch = false) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setFixedPitch(fixedPitch);
    return f;
}

// Child widgets do not paint their own background by default, so the palette's Window colour shows
// only with the auto fill switched on.
void paint(QWidget& w, const QColor& background, const QColor& text = Qt::white) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    w.setPalette(p);
    w.setAutoFillBackground(true);
}

DisplayPlacement placementFromSettings() {
    const auto s = qr::QrSettingsLocator::get();
    return {s->screenIndex, s->screenLeft, s->screenTop, s->screenWidth, s->screenHeight};
}

}  // namespace

CustomerDisplayWindow::CustomerDisplayWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      ui_(std::make_unique<Ui::CustomerDisplayWindow>()),
      timerClose_(new QTimer(this)) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Fonts in pixels and the panels' colours: the form cannot hold them.
    setFont(designFont("DejaVu Sans", 12, false));
    paint(*this, palette().color(QPalette::Button));
    timerClose_->setObjectName(QStringLiteral("TimerClose"));

    for (QLabel* caption : {ui_->panelTop, ui_->panelBottom}) paint(*caption, kCaptionBlue);
    ui_->panelTop->setFont(designFont("DejaVu Sans", 16, true));
    ui_->panelBottom->setFont(designFont("DejaVu Sans Mono", 16, true, true));
    connect(ui_->ButtonClose, &QPushButton::clicked, this, &CustomerDisplayWindow::closeDisplay);

    paint(*ui_->panelCenter, Qt::black);
    paint(*ui_->panelQr, Qt::white);
    paint(*ui_->panel_Text, Qt::black);
    ui_->labelLine1->setFont(designFont("DejaVu Sans", 19, true));
    ui_->labelLine2->setFont(designFont("DejaVu Sans Mono", 19, true, true));
    for (QLabel* line : {ui_->labelLine1, ui_->labelLine2}) paint(*line, Qt::black);

    timerClose_->setInterval(kDefaultCloseMs);
    connect(timerClose_, &QTimer::timeout, this, &CustomerDisplayWindow::closeDisplay);
    layoutPanels();
}

CustomerDisplayWindow::~CustomerDisplayWindow() = default;

void CustomerDisplayWindow::fill(const qr::CustomerDisplayContent& content) {
    // The code first: a text it refuses must leave the window as it was.
    QPixmap picture;
    if (!content.qrText.empty()) picture = QPixmap::fromImage(qrPicture(cp1250ToUtf8(content.qrText)));

    timerClose_->stop();
    // No time (0 or less) keeps the window until it is closed.
    closeAfterMs_ = content.timeMs;
    // Keeps the interval valid when the time is 0 or less; closeAfterMs_ holds the real value, and
    // startCloseTimer() decides by it whether the timer runs at all.
    timerClose_->setInterval(std::max(1, content.timeMs));
    const Qt::Alignment alignment = (content.leftAligned ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
    ui_->labelLine1->setAlignment(alignment);
    ui_->labelLine2->setAlignment(alignment);
    ui_->labelLine1->setText(fromAnsi(content.line1));
    ui_->labelLine2->setText(trimmedDisplayLine(fromAnsi(content.line2)));
    if (!content.qrText.empty()) {
        ui_->panelTop->setText(fromAnsi(content.head));
        ui_->panelBottom->setText(fromAnsi(content.foot));
        qrPixmap_ = picture;
        ui_->panelQr->show();
    } else {
        // The earlier picture stays in qrPixmap_, but layoutPanels() does not touch it while the
        // panel is hidden.
        ui_->panelQr->hide();
    }
    layoutPanels();
}

void CustomerDisplayWindow::present() {
    std::vector<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->geometry());
    setGeometry(customerDisplayGeometry(screens, placementFromSettings()));
    // A hidden window gets its resize event only when it is shown, so the panels are laid out here
    // by hand: fitFont() reads their sizes before show().
    layoutPanels();
    fitFont(*ui_->labelLine1);
    fitFont(*ui_->labelLine2);
    show();
    raise();
    startCloseTimer();
}

void CustomerDisplayWindow::closeDisplay() {
    timerClose_->stop();
    hide();
}

void CustomerDisplayWindow::startCloseTimer() {
    // Starting a timer that already runs begins its time anew, so a repeated call lengthens the
    // stay.
    if (closeAfterMs_ > 0) timerClose_->start();
}

void CustomerDisplayWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPanels();
}

// The panels as the design docks them: captions at the top and bottom, the code
// square at the right of the black middle, the lines at the top of the room left.
void CustomerDisplayWindow::layoutPanels() {
    // Worked through for a window of 400 x 270 with the code shown: inner is 390 x 260, the middle
    // 178 high, the code square 148 wide at x 227, and the text panel 194 x 158 with labels 179
    // wide.
    const QRect inner = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
    ui_->panelTop->setGeometry(inner.x(), inner.y(), inner.width(), kCaptionHeight);
    ui_->ButtonClose->move(ui_->panelTop->width() - ui_->ButtonClose->width(), 0);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: with inner from 5 to
    // 264 the lower caption starts at 224, right below the middle.
    ui_->panelBottom->setGeometry(inner.x(), inner.bottom() + 1 - kCaptionHeight, inner.width(), kCaptionHeight);
    const int centerHeight = std::max(0, inner.height() - 2 * kCaptionHeight);
    ui_->panelCenter->setGeometry(inner.x(), inner.y() + kCaptionHeight, inner.width(), centerHeight);

    int textRight = ui_->panelCenter->width() - 15;
    // isHidden() and not isVisible(): while the window itself is not shown its children are not
    // visible either, and the code would be left out of the layout made before show().
    if (!ui_->panelQr->isHidden()) {
        const int side = std::max(0, centerHeight - 30);
        ui_->panelQr->setGeometry(ui_->panelCenter->width() - 15 - side, 15, side, side);
        ui_->imgQr->setGeometry(5, 5, std::max(0, side - 10), std::max(0, side - 10));
        // Scaled from the kept original each time, so repeated resizing does not degrade the code,
        // and without smoothing, so the edges of its squares stay sharp.
        if (!qrPixmap_.isNull() && ui_->imgQr->width() > 0)
            ui_->imgQr->setPixmap(qrPixmap_.scaled(ui_->imgQr->size(), Qt::KeepAspectRatio, Qt::FastTransformation));
        textRight = ui_->panelQr->x() - 3 - 15;
    }
    ui_->panel_Text->setGeometry(15, 15, std::max(0, textRight - 15), std::max(0, centerHeight - 20));
    const int labelWidth = std::max(0, ui_->panel_Text->width() - 15);
    ui_->labelLine1->setGeometry(5, 5, labelWidth, ui_->labelLine1->height());
    // Placed from the first label's current height, which is why fitFont() ends with a new layout:
    // a taller first line pushes this one down.
    ui_->labelLine2->setGeometry(5, ui_->labelLine1->geometry().bottom() + 1 + 10, labelWidth,
                                 ui_->labelLine2->height());
}

// The largest font at which the label's text fits half of the text panel.
void CustomerDisplayWindow::fitFont(QLabel& label) {
    QFont f = label.font();
    // Each line gets half of the panel less 25 pixels for the gaps, and the text 4 less than its
    // label: a panel 158 high gives labels of 66 and 62 for the text.
    const std::optional<int> size = fittedFontSize(label.text(), label.width() - 4,
                                                   (ui_->panel_Text->height() - 25) / 2 - 4, [&](int points) {
                                                       QFont probe = f;
                                                       // A point size replaces the pixel size set in the
                                                       // constructor, so after the first fit the label's
                                                       // font is held in points.
                                                       probe.setPointSize(points);
                                                       // With no flags, line breaks in the text are
                                                       // honoured, so a text of several lines is measured
                                                       // at its full height.
                                                       return QFontMetrics(probe).size(0, label.text());
                                                   });
    if (!size) return;
    label.resize(label.width(), (ui_->panel_Text->height() - 25) / 2);
    f.setPointSize(*size);
    label.setFont(f);
    layoutPanels();
}

void CustomerDisplayWindow::showContent(const qr::CustomerDisplayContent& content) {
    try {
        fill(content);
    } catch (...) {
        // What is shown belongs to an earlier payment: it must not stay as if it
        // were this one's.
        closeDisplay();
        // Passed on after the window is closed, so the caller still learns that the content was
        // not shown.
        throw;
    }
    present();
}

void WindowCustomerDisplay::show(const qr::CustomerDisplayContent& content) {
    mainThread_.invokeBlocking([this, &content] {
        if (window_) window_->showContent(content);
    });
}

void WindowCustomerDisplay::close() {
    mainThread_.invokeBlocking([this] {
        if (window_) window_->closeDisplay();
    });
}

void WindowCustomerDisplay::startCloseTimer() {
    mainThread_.invokeBlocking([this] {
        if (window_) window_->startCloseTimer();
    });
}

}  // namespace orvik::zk7300::gui
