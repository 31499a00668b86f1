#include "gui/qr/CustomerDisplayWindow.h"

#include "foundation/CodePage.h"
#include "gui/qr/CustomerDisplayLayout.h"
#include "gui/qr/QrPicture.h"
#include "gui/common/TextBridge.h"
#include "qr/QrSettings.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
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
      panelTop_(new QLabel(QStringLiteral("QR platba"), this)),
      buttonClose_(new QPushButton(QStringLiteral("X"), panelTop_)),
      panelBottom_(new QLabel(QString::fromUtf8("ZOSNÍMAJTE KÓD POMOCOU TELEFÓNU"), this)),
      panelCenter_(new QWidget(this)),
      panelQr_(new QWidget(panelCenter_)),
      imgQr_(new QLabel(panelQr_)),
      panelText_(new QWidget(panelCenter_)),
      labelLine1_(new QLabel(QStringLiteral("Celkom EUR"), panelText_)),
      labelLine2_(new QLabel(QStringLiteral(" 0.00"), panelText_)),
      timerClose_(new QTimer(this)) {
    setObjectName(QStringLiteral("FormDisplay"));
    setWindowTitle(QStringLiteral("FormDisplay"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFont(designFont("DejaVu Sans", 12, false));
    paint(*this, palette().color(QPalette::Button));
    resize(390 + 2 * kBorder, 260 + 2 * kBorder);

    panelTop_->setObjectName(QStringLiteral("panelTop"));
    panelBottom_->setObjectName(QStringLiteral("panelBottom"));
    panelCenter_->setObjectName(QStringLiteral("panelCenter"));
    panelQr_->setObjectName(QStringLiteral("panelQr"));
    imgQr_->setObjectName(QStringLiteral("imgQr"));
    panelText_->setObjectName(QStringLiteral("panel_Text"));
    labelLine1_->setObjectName(QStringLiteral("labelLine1"));
    labelLine2_->setObjectName(QStringLiteral("labelLine2"));
    buttonClose_->setObjectName(QStringLiteral("ButtonClose"));
    timerClose_->setObjectName(QStringLiteral("TimerClose"));

    for (QLabel* caption : {panelTop_, panelBottom_}) {
        paint(*caption, kCaptionBlue);
        caption->setAlignment(Qt::AlignCenter);
    }
    panelTop_->setFont(designFont("DejaVu Sans", 16, true));
    panelBottom_->setFont(designFont("DejaVu Sans Mono", 16, true, true));
    buttonClose_->setFixedSize(30, 30);
    buttonClose_->setFocusPolicy(Qt::NoFocus);
    buttonClose_->hide();
    connect(buttonClose_, &QPushButton::clicked, this, &CustomerDisplayWindow::closeDisplay);

    paint(*panelCenter_, Qt::black);
    paint(*panelQr_, Qt::white);
    paint(*panelText_, Qt::black);
    imgQr_->setAlignment(Qt::AlignCenter);
    labelLine1_->setFont(designFont("DejaVu Sans", 19, true));
    labelLine2_->setFont(designFont("DejaVu Sans Mono", 19, true, true));
    for (QLabel* line : {labelLine1_, labelLine2_}) {
        paint(*line, Qt::black);
        line->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    }

    timerClose_->setInterval(kDefaultCloseMs);
    connect(timerClose_, &QTimer::timeout, this, &CustomerDisplayWindow::closeDisplay);
    layoutPanels();
}

void CustomerDisplayWindow::fill(const qr::CustomerDisplayContent& content) {
    // The code first: a text it refuses must leave the window as it was.
    QPixmap picture;
    if (!content.qrText.empty()) picture = QPixmap::fromImage(qrPicture(cp1250ToUtf8(content.qrText)));

    timerClose_->stop();
    // No time (0 or less) keeps the window until it is closed.
    closeAfterMs_ = content.timeMs;
    timerClose_->setInterval(std::max(1, content.timeMs));
    const Qt::Alignment alignment = (content.leftAligned ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
    labelLine1_->setAlignment(alignment);
    labelLine2_->setAlignment(alignment);
    labelLine1_->setText(fromAnsi(content.line1));
    labelLine2_->setText(trimmedDisplayLine(fromAnsi(content.line2)));
    if (!content.qrText.empty()) {
        panelTop_->setText(fromAnsi(content.head));
        panelBottom_->setText(fromAnsi(content.foot));
        qrPixmap_ = picture;
        panelQr_->show();
    } else {
        panelQr_->hide();
    }
    layoutPanels();
}

void CustomerDisplayWindow::present() {
    std::vector<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->geometry());
    setGeometry(customerDisplayGeometry(screens, placementFromSettings()));
    layoutPanels();
    fitFont(*labelLine1_);
    fitFont(*labelLine2_);
    show();
    raise();
    startCloseTimer();
}

void CustomerDisplayWindow::closeDisplay() {
    timerClose_->stop();
    hide();
}

void CustomerDisplayWindow::startCloseTimer() {
    if (closeAfterMs_ > 0) timerClose_->start();
}

void CustomerDisplayWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPanels();
}

// The panels as the design docks them: captions at the top and bottom, the code
// square at the right of the black middle, the lines at the top of the room left.
void CustomerDisplayWindow::layoutPanels() {
    const QRect inner = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
    panelTop_->setGeometry(inner.x(), inner.y(), inner.width(), kCaptionHeight);
    buttonClose_->move(panelTop_->width() - buttonClose_->width(), 0);
    panelBottom_->setGeometry(inner.x(), inner.bottom() + 1 - kCaptionHeight, inner.width(), kCaptionHeight);
    const int centerHeight = std::max(0, inner.height() - 2 * kCaptionHeight);
    panelCenter_->setGeometry(inner.x(), inner.y() + kCaptionHeight, inner.width(), centerHeight);

    int textRight = panelCenter_->width() - 15;
    if (!panelQr_->isHidden()) {
        const int side = std::max(0, centerHeight - 30);
        panelQr_->setGeometry(panelCenter_->width() - 15 - side, 15, side, side);
        imgQr_->setGeometry(5, 5, std::max(0, side - 10), std::max(0, side - 10));
        if (!qrPixmap_.isNull() && imgQr_->width() > 0)
            imgQr_->setPixmap(qrPixmap_.scaled(imgQr_->size(), Qt::KeepAspectRatio, Qt::FastTransformation));
        textRight = panelQr_->x() - 3 - 15;
    }
    panelText_->setGeometry(15, 15, std::max(0, textRight - 15), std::max(0, centerHeight - 20));
    const int labelWidth = std::max(0, panelText_->width() - 15);
    labelLine1_->setGeometry(5, 5, labelWidth, labelLine1_->height());
    labelLine2_->setGeometry(5, labelLine1_->geometry().bottom() + 1 + 10, labelWidth, labelLine2_->height());
}

// The largest font at which the label's text fits half of the text panel.
void CustomerDisplayWindow::fitFont(QLabel& label) {
    QFont f = label.font();
    const std::optional<int> size = fittedFontSize(label.text(), label.width() - 4,
                                                   (panelText_->height() - 25) / 2 - 4, [&](int points) {
                                                       QFont probe = f;
                                                       probe.setPointSize(points);
                                                       return QFontMetrics(probe).size(0, label.text());
                                                   });
    if (!size) return;
    label.resize(label.width(), (panelText_->height() - 25) / 2);
    f.setPointSize(*size);
    label.setFont(f);
    layoutPanels();
}

void WindowCustomerDisplay::show(const qr::CustomerDisplayContent& content) {
    mainThread_.invokeBlocking([this, &content] {
        if (!window_) return;
        window_->closeDisplay();
        window_->fill(content);
        window_->present();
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
