// The check boxes of every window under the program's style: an empty box must stand
// out from the window on a light and on a dark palette. Fusion alone draws its frame in
// shades of the window colour (about 1.2:1 on the dark grey).
#include "DarkPalette.h"
#include "gui/common/ReadableColour.h"
#include "gui/common/ReadableStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace gui = orvik::zk7300::gui;

// The best contrast any pixel of the box has against the window behind it.
double boxContrast(QCheckBox& box) {
    const QImage image = box.grab().toImage();
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box) & image.rect();
    const QColor window = box.palette().color(QPalette::Window);
    double best = 1.0;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            best = std::max(best, gui::contrastRatio(image.pixelColor(x, y), window));
    return best;
}

TEST(ReadableChecksStyle, AnEmptyCheckBoxReadsOnLightAndDarkPalettes) {
    auto style = std::make_unique<gui::ReadableChecksStyle>(QStyleFactory::create(QStringLiteral("Fusion")));
    const std::pair<const char*, QPalette> palettes[] = {{"light", style->standardPalette()}, {"dark", guitest::darkPalette()}};
    for (const auto& [name, palette] : palettes) {
        SCOPED_TRACE(name);
        QWidget window;
        window.setStyle(style.get());
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* empty = new QCheckBox(QStringLiteral("Vymazať vstupný súbor"), &window);
        auto* ticked = new QCheckBox(QStringLiteral("Zapnuté"), &window);
        ticked->setChecked(true);
        for (QCheckBox* box : {empty, ticked}) {
            box->setStyle(style.get());
            box->setAutoFillBackground(true);
            layout->addWidget(box);
        }
        window.show();
        EXPECT_GE(boxContrast(*empty), 4.5) << "empty";
        EXPECT_GE(boxContrast(*ticked), 4.5) << "ticked";
    }
}

}  // namespace
