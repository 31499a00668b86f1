#pragma once
// The gui-x11 picture tests' one way to keep a picture: saved as PNG under the
// artifacts folder and checked for being drawn at all (more than a few colours).
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>

namespace guitest {

inline void savePicture(const QPixmap& picture, const QString& path) {
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.save(path, "PNG")) << path.toStdString();
    QImage image = picture.toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << path.toStdString() << " looks empty";
    std::printf("picture: %s\n", path.toStdString().c_str());
}

}  // namespace guitest
