#pragma once
// Keys as the cashier types them, controls found by their names, and pictures of
// windows (label gui-x11), shared by the window tests.
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdio>

namespace guitest {

// Types the text into the field key by key.
inline void typeKeys(QLineEdit* field, const QString& text) {
    field->setFocus();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// The control of that object name inside `parent`; a test fails on a name without one.
template <typename T = QWidget>
T* namedChild(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// One key pressed in the widget.
inline void press(QWidget* target, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// Saves the picture as a PNG and checks that something was drawn in it.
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
